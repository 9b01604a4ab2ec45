#include "http/cross_origin.hpp"

#include <string>

#include "core/text.hpp"

namespace melvo {

namespace {

// host[:port] of an Origin value ("scheme://host[:port]"), lower-cased, with
// the scheme's default port removed; empty when it has no such form.
std::string originAuthority(std::string_view origin) {
    auto sep = origin.find("://");
    if (sep == std::string_view::npos) return {};
    std::string scheme = asciiLower(origin.substr(0, sep));
    std::string authority = asciiLower(origin.substr(sep + 3));
    if (authority.empty() || authority.find_first_of("/?#@") != std::string::npos) return {};
    if (scheme == "http" && authority.ends_with(":80")) authority.resize(authority.size() - 3);
    if (scheme == "https" && authority.ends_with(":443")) authority.resize(authority.size() - 4);
    return authority;
}

// The Host header lower-cased, without a default port (the request's scheme is
// unknown behind a proxy, so both defaults count as default).
std::string hostAuthority(std::string_view host) {
    std::string h = asciiLower(trimSpace(host));
    if (h.ends_with(":80")) h.resize(h.size() - 3);
    else if (h.ends_with(":443")) h.resize(h.size() - 4);
    return h;
}

}  // namespace

bool isCrossSiteRequest(const http::Headers& headers) {
    if (auto site = headers.get("Sec-Fetch-Site")) {
        const std::string s = asciiLower(trimSpace(*site));
        return s != "same-origin" && s != "none";
    }
    auto origin = headers.get("Origin");
    if (!origin) return false;
    const std::string from = originAuthority(trimSpace(*origin));
    const std::string to = hostAuthority(headers.get("Host").value_or(""));
    return from.empty() || from != to;
}

}  // namespace melvo
