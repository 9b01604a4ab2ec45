#include "ai_check/endpoint_guess.hpp"

#include "ai_check/local_server.hpp"
#include "chat_api/wire_format.hpp"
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

// The form whose endpoint name the path ends in, if any.
const WireFormat* formOfPath(std::string_view path) {
    for (const WireFormat* f : wireFormats()) {
        if (path.ends_with(f->endpointName())) return f;
    }
    return nullptr;
}

}  // namespace

std::optional<std::string> suggestEndpoint(std::string_view url, Provider provider) {
    const WireFormat& format = wireFormatFor(provider);
    const WireFormat& other = otherWireFormat(format);
    if (auto compatible = openAiEndpointForNative(url)) return compatible;
    auto parts = split(url);
    if (!parts) return std::nullopt;
    Parts& p = *parts;
    const std::string original = p.path;
    // Doubled version segments come from pasting an endpoint after a base
    // that already ends in "/v1".
    for (std::size_t at; (at = p.path.find("/v1/v1")) != std::string::npos;) p.path.erase(at, 3);
    if (format.isEndpointPath(p.path)) {
        if (p.path == original && !p.trailingSlash) return std::nullopt;
    } else if (p.path.ends_with(other.endpointPath())) {
        p.path.resize(p.path.size() - other.endpointPath().size());
        p.path += format.endpointPath();
    } else if (const WireFormat* named = formOfPath(p.path)) {
        p.path.resize(p.path.size() - named->endpointName().size());
        if (!endsInVersion(p.path)) p.path += "/v1";
        p.path += format.endpointName();
    } else if (endsInVersion(p.path)) {
        p.path += format.endpointName();
    } else {
        p.path += format.endpointPath();
    }
    return p.origin + p.path + p.query;
}

bool pathOfOtherForm(std::string_view url, Provider provider) {
    const auto parts = split(url);
    if (!parts) return false;
    const WireFormat* named = formOfPath(parts->path);
    return named && named != &wireFormatFor(provider);
}

std::string modelsUrlFor(std::string_view url) {
    auto parts = split(url);
    if (!parts) return {};
    Parts& p = *parts;
    if (const WireFormat* named = formOfPath(p.path)) {
        p.path.resize(p.path.size() - named->endpointName().size());
        return p.origin + p.path + "/models" + p.query;
    }
    if (endsInVersion(p.path)) return p.origin + p.path + "/models" + p.query;
    return p.origin + p.path + "/v1/models" + p.query;
}

bool hasModelList(std::string_view url) {
    auto parts = split(url);
    return parts && asciiLower(parts->path).find("/openai/deployments/") == std::string::npos;
}

}  // namespace melvo
