#include "ai_check/local_server.hpp"

#include <algorithm>

#include "core/url.hpp"

namespace melvo {

namespace {

constexpr std::string_view nativePaths[] = {"/api/chat", "/api/generate", "/api/tags"};
constexpr std::string_view compatibleEndpoint = "/v1/chat/completions";
constexpr std::string_view latestTag = ":latest";

}  // namespace

std::optional<std::string_view> nativeApiPath(std::string_view url) {
    const auto parsed = parseHttpUrl(url);
    if (!parsed) return std::nullopt;
    std::string_view path = parsed->path;
    while (path.ends_with('/')) path.remove_suffix(1);
    for (std::string_view native : nativePaths) {
        if (path.ends_with(native)) return native;
    }
    return std::nullopt;
}

std::optional<std::string> openAiEndpointForNative(std::string_view url) {
    if (!nativeApiPath(url)) return std::nullopt;
    const auto parsed = parseHttpUrl(url);
    return parsed->origin + std::string(compatibleEndpoint);
}

bool modelListed(const std::vector<std::string>& ids, std::string_view model) {
    if (std::find(ids.begin(), ids.end(), model) != ids.end()) return true;
    if (model.empty() || model.find(':') != std::string_view::npos) return false;
    const std::string tagged = std::string(model) + std::string(latestTag);
    return std::find(ids.begin(), ids.end(), tagged) != ids.end();
}

}  // namespace melvo
