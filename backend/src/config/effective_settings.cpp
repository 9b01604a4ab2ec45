#include "config/effective_settings.hpp"

#include <sys/stat.h>

#include "config/config_store.hpp"
#include "config/stored_secret.hpp"
#include "core/host_scope.hpp"
#include "core/text.hpp"
#include "core/url.hpp"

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

AiSettings resolveAiConfig(const FileConfig& cfg, const EnvLookup& env) {
    const std::string envEnabled = env("AI_ENABLED");
    const std::string envProvider = env("AI_PROVIDER");
    const std::string envUrl = env("AI_API_URL");
    const std::string envKey = env("AI_API_KEY");
    const std::string envModel = env("AI_MODEL");

    AiSettings s;
    s.enabled = envBool(envEnabled);
    s.provider = parseProvider(envProvider);
    s.apiUrl = firstNonEmpty({envUrl});
    s.apiKey = firstNonEmpty({envKey});
    s.model = firstNonEmpty({envModel});
    if (!cfg.ai) return s;

    const FileAiConfig& section = *cfg.ai;
    // Only the file's own values make a section complete.
    const bool complete = !trimSpace(section.apiUrl).empty() && !trimSpace(section.model).empty() &&
                          (!trimSpace(section.apiKey).empty() || keyOptionalFor(trimSpace(section.apiUrl)));
    if (section.enabled) {
        s.enabled = *section.enabled;
    } else if (complete) {
        s.enabled = true;
    }
    // The provider names the form the address speaks, so it comes from where
    // the address comes from: the file when it holds its own address, else
    // the environment (then the file's word, then "openai").
    if (!trimSpace(section.apiUrl).empty()) {
        s.provider = parseProvider(firstNonEmpty({section.provider, envProvider}));
    } else {
        s.provider = parseProvider(firstNonEmpty({envProvider, section.provider}));
    }
    s.apiUrl = firstNonEmpty({section.apiUrl, s.apiUrl});
    s.apiKey = firstNonEmpty({section.apiKey, s.apiKey});
    s.model = firstNonEmpty({section.model, s.model});
    // A hand-edited value out of range is passed over: AI_TIMEOUT_MS counts.
    s.timeoutSeconds = isAiTimeoutSeconds(section.timeoutSeconds) ? section.timeoutSeconds : 0;
    // Only an address of the file's own can lead the environment's key
    // elsewhere; without one the address in effect is AI_API_URL itself.
    const bool ownAddress = !trimSpace(section.apiUrl).empty();
    const bool ownKey = !trimSpace(section.apiKey).empty();
    if (ownAddress && !ownKey && !s.apiKey.empty() && !mayStoredSecretGoTo(envUrl, s.apiUrl)) {
        s.apiKey.clear();
        s.envKeyWithheld = true;
    }
    return s;
}

bool keyOptionalFor(std::string_view apiUrl) {
    const auto url = parseHttpUrl(apiUrl);
    return url && isLocalNetworkHost(url->host);
}

bool aiUsable(const AiSettings& s) {
    return s.enabled && !s.apiUrl.empty() && !s.model.empty() && (!s.apiKey.empty() || keyOptionalFor(s.apiUrl));
}

NavidromeSettings effectiveNavidrome(const FileConfig& cfg, const EnvLookup& env) {
    NavidromeSettings n;
    n.serverUrl = firstNonEmpty({cfg.serverUrl, env("NAVIDROME_URL")});
    n.username = firstNonEmpty({cfg.username, env("NAVIDROME_USERNAME")});
    n.password = firstNonEmpty({cfg.password, env("NAVIDROME_PASSWORD")});
    const bool ownAddress = !trimSpace(cfg.serverUrl).empty();
    const bool ownPassword = !trimSpace(cfg.password).empty();
    if (ownAddress && !ownPassword && !n.password.empty() && !mayStoredSecretGoTo(env("NAVIDROME_URL"), n.serverUrl)) {
        n.password.clear();
        n.envPasswordWithheld = true;
    }
    return n;
}

std::optional<KeptReading::Reading> KeptReading::at(const std::string& path, const FileVersion& version) const {
    std::lock_guard lock(mutex_);
    if (!reading_ || path != path_ || !(reading_->version == version)) return std::nullopt;
    return reading_;
}

void KeptReading::keep(const std::string& path, Reading reading) {
    std::lock_guard lock(mutex_);
    path_ = path;
    reading_ = std::move(reading);
}

namespace {

// The version of the regular file at path, links followed.
std::optional<FileVersion> regularFileVersion(const std::string& path) {
    struct stat st {};
    if (path.empty() || ::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
    return fileVersion(st);
}

}  // namespace

CurrentSettings currentConfig(const ConfigSources& sources) {
    CurrentSettings cur;
    const std::string found = sources.kept ? sources.store->find() : std::string();
    const std::optional<FileVersion> before = regularFileVersion(found);
    std::optional<KeptReading::Reading> kept = before ? sources.kept->at(found, *before) : std::nullopt;
    if (kept) {
        cur.file = std::move(kept->file);
        cur.path = found;
        cur.problem = std::move(kept->problem);
    } else {
        auto loaded = sources.store->load();
        cur.file = std::move(loaded.config);
        cur.path = std::move(loaded.path);
        if (loaded.problem) cur.problem = configProblemText(*loaded.problem);
        // Kept only when the file read is the one looked at, unchanged
        // meanwhile: a reading of an edit in progress is never kept.
        if (before && cur.path == found && regularFileVersion(found) == before) {
            sources.kept->keep(found, KeptReading::Reading{*before, cur.file, cur.problem});
        }
    }
    cur.ai = resolveAiConfig(cur.file, sources.env);
    return cur;
}

}  // namespace melvo
