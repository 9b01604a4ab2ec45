#include "config/stored_key.hpp"

#include "config/effective_settings.hpp"
#include "core/text.hpp"
#include "core/url.hpp"

namespace melvo {

bool mayKeepStoredKey(std::string_view storedUrl, std::string_view newUrl) {
    storedUrl = trimSpace(storedUrl);
    newUrl = trimSpace(newUrl);
    if (storedUrl.empty() && newUrl.empty()) return true;
    const auto before = parseHttpUrl(storedUrl);
    const auto after = parseHttpUrl(newUrl);
    return before && after && sameOrigin(*before, *after);
}

Result<std::string> apiKeyToSave(std::string_view sentKey, bool clear, const FileConfig& stored,
                                 const FileConfig& next, const EnvLookup& env) {
    if (!sentKey.empty() || clear) return std::string(sentKey);
    if (!stored.ai) return std::string();
    const std::string& storedKey = stored.ai->apiKey;
    if (trimSpace(storedKey).empty()) return storedKey;
    if (!mayKeepStoredKey(resolveAIConfig(stored, env).apiUrl, resolveAIConfig(next, env).apiUrl))
        return Error{std::string(keyNeedsRetypingMessage)};
    return storedKey;
}

}  // namespace melvo
