#include "ai_check/endpoint_guess.hpp"

#include "ai_check/local_server.hpp"
#include "core/text.hpp"
#include "core/url.hpp"

namespace melvo {

namespace {

// An address's origin and query, and its path without trailing slashes.
struct Parts {
    std::string origin;
    std::string path;
    std::string query;
    bool trailingSlash = false;
};

std::optional<Parts> split(std::string_view url) {
    auto parsed = parseHttpUrl(url);
    if (!parsed) return std::nullopt;
    Parts p{std::move(parsed->origin), std::move(parsed->path), std::move(parsed->query)};
    while (p.path.ends_with('/')) {
        p.path.pop_back();
        p.trailingSlash = true;
    }
    return p;
}

// Whether the path ends where a provider's versioned API begins, so that
// only the endpoint's own name belongs after it: a last segment such as
// "v1", "v1beta" or "v4", or "/openai" (as in "/v1beta/openai").
bool endsInVersion(std::string_view path) {
    if (path.ends_with("/openai")) return true;
    const auto isAsciiDigit = [](char c) { return c >= '0' && c <= '9'; };
    const std::string_view last = path.substr(path.rfind('/') + 1);
    if (last.size() < 2 || last[0] != 'v' || !isAsciiDigit(last[1])) return false;
    std::size_t i = 1;
    while (i < last.size() && isAsciiDigit(last[i])) ++i;
    while (i < last.size() && last[i] >= 'a' && last[i] <= 'z') ++i;
    while (i < last.size() && isAsciiDigit(last[i])) ++i;
    return i == last.size();
}


}  // namespace

std::optional<std::string> suggestEndpoint(std::string_view url, Provider provider) {
    const bool anthropic = provider == Provider::anthropic;
    const std::string_view want = anthropic ? anthropicEndpointPath : openAiEndpointPath;
    const std::string_view other = anthropic ? openAiEndpointPath : anthropicEndpointPath;
    const std::string_view tail = anthropic ? "/messages" : "/chat/completions";
    if (auto compatible = openAiEndpointForNative(url)) return compatible;
    auto parts = split(url);
    if (!parts) return std::nullopt;
    Parts& p = *parts;
    const std::string original = p.path;
    // Doubled version segments come from pasting an endpoint after a base
    // that already ends in "/v1".
    for (std::size_t at; (at = p.path.find("/v1/v1")) != std::string::npos;) p.path.erase(at, 3);
    if (p.path.ends_with(want) || (!anthropic && p.path.ends_with(tail))) {
        if (p.path == original && !p.trailingSlash) return std::nullopt;
    } else if (p.path.ends_with(other)) {
        p.path.resize(p.path.size() - other.size());
        p.path += want;
    } else if (p.path.ends_with("/chat/completions") || p.path.ends_with("/messages")) {
        p.path.resize(p.path.rfind(p.path.ends_with("/messages") ? "/messages" : "/chat/completions"));
        if (!endsInVersion(p.path)) p.path += "/v1";
        p.path += tail;
    } else if (endsInVersion(p.path)) {
        p.path += tail;
    } else {
        p.path += want;
    }
    return p.origin + p.path + p.query;
}

bool pathOfOtherForm(std::string_view url, Provider provider) {
    const auto parts = split(url);
    if (!parts) return false;
    return provider == Provider::anthropic ? parts->path.ends_with("/chat/completions")
                                           : parts->path.ends_with("/messages");
}

std::string modelsUrlFor(std::string_view url) {
    auto parts = split(url);
    if (!parts) return {};
    Parts& p = *parts;
    for (std::string_view endpoint : {std::string_view("/chat/completions"), std::string_view("/messages")}) {
        if (p.path.ends_with(endpoint)) {
            p.path.resize(p.path.size() - endpoint.size());
            return p.origin + p.path + "/models" + p.query;
        }
    }
    if (endsInVersion(p.path)) return p.origin + p.path + "/models" + p.query;
    return p.origin + p.path + "/v1/models" + p.query;
}

bool hasModelList(std::string_view url) {
    auto parts = split(url);
    return parts && asciiLower(parts->path).find("/openai/deployments/") == std::string::npos;
}

}  // namespace melvo
