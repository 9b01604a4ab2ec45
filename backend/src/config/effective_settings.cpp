#include "config/effective_settings.hpp"

#include "config/config_store.hpp"
#include "core/text.hpp"

namespace melvo {

std::string firstNonEmpty(std::initializer_list<std::string_view> texts) {
    for (std::string_view t : texts) {
        std::string_view trimmed = trimSpace(t);
        if (!trimmed.empty()) return std::string(trimmed);
    }
    return {};
}

bool envBool(std::string_view text) {
    // ASCII lower-casing gives the same answer as Unicode lower-casing here:
    // no non-ASCII character lower-cases into a letter of these four words.
    const std::string word = asciiLower(trimSpace(text));
    return word == "1" || word == "on" || word == "yes" || word == "true";
}

aiSettings resolveAIConfig(const FileConfig& cfg, const EnvLookup& env) {
    const std::string envEnabled = env("AI_ENABLED");
    const std::string envProvider = env("AI_PROVIDER");
    const std::string envURL = env("AI_API_URL");
    const std::string envKey = env("AI_API_KEY");
    const std::string envModel = env("AI_MODEL");

    aiSettings s;
    s.enabled = envBool(envEnabled);
    s.provider = firstNonEmpty({envProvider, "openai"});
    s.apiUrl = firstNonEmpty({envURL});
    s.apiKey = firstNonEmpty({envKey});
    s.model = firstNonEmpty({envModel});
    if (!cfg.AI) return s;

    const FileAIConfig& section = *cfg.AI;
    // Only the file's own values make a section complete.
    const bool complete = !trimSpace(section.APIURL).empty() && !trimSpace(section.APIKey).empty() &&
                          !trimSpace(section.Model).empty();
    if (section.Enabled) {
        s.enabled = *section.Enabled;
    } else if (complete) {
        s.enabled = true;
    }
    s.provider = firstNonEmpty({section.Provider, s.provider});
    s.apiUrl = firstNonEmpty({section.APIURL, s.apiUrl});
    s.apiKey = firstNonEmpty({section.APIKey, s.apiKey});
    s.model = firstNonEmpty({section.Model, s.model});
    return s;
}

bool aiUsable(const aiSettings& s) {
    return s.enabled && !s.apiUrl.empty() && !s.apiKey.empty() && !s.model.empty();
}

navidromeSettings effectiveNavidrome(const FileConfig& cfg, const EnvLookup& env) {
    navidromeSettings n;
    n.serverUrl = firstNonEmpty({cfg.ServerURL, env("NAVIDROME_URL")});
    n.username = firstNonEmpty({cfg.Username, env("NAVIDROME_USERNAME")});
    n.password = firstNonEmpty({cfg.Password, env("NAVIDROME_PASSWORD")});
    return n;
}

currentSettings currentConfig(const server& srv) {
    currentSettings cur;
    cur.file = srv.store->load();
    cur.ai = resolveAIConfig(cur.file, srv.env);
    return cur;
}

}  // namespace melvo
