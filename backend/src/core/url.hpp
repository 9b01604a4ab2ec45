#pragma once
// The one reading of addresses: http(s) URLs (what the settings page stores,
// where model calls go, which proxy applies) and host:port pairs (where the
// service listens).
#include <optional>
#include <string>
#include <string_view>

#include "core/result.hpp"

namespace melvo {

enum class AddressProblem {
    notHttp,      // unparsable, no host, or a scheme other than http/https
    hasUserInfo,  // a name or password before the host
};

struct HttpUrl {
    std::string scheme;  // "http" or "https"
    std::string host;    // lower case; an IPv6 address in brackets
    std::string port;    // decimal, the scheme's default when none is given
    // Scheme in lower case; characters that may not stand raw after the
    // authority (a space, non-ASCII bytes, quotes ...) percent-encoded; the
    // rest as given.
    std::string normalized;
    // The pieces of `normalized`, which is origin + path + query + fragment.
    std::string origin;  // "scheme://authority", the authority as given
    std::string path;    // empty or starting with "/"
    std::string query;   // with its "?"; empty when there is none
};

// An http or https URL with a host and a numeric (or no) port. Control
// characters anywhere make it unreadable.
Result<HttpUrl, AddressProblem> parseHttpUrl(std::string_view url);

// Every byte but RFC 3986's unreserved ones (letters, digits, "-._~")
// percent-encoded: a value that goes into a query.
std::string queryEscape(std::string_view text);

// The first value of field `name` in an application/x-www-form-urlencoded
// body (what an HTML form posts), decoded ("+" a space); none when the body
// has no such field or is not of that form.
std::optional<std::string> formField(std::string_view body, std::string_view name);

// Same scheme, host and port: where a secret given for one may go to the other.
bool sameOrigin(const HttpUrl& a, const HttpUrl& b);

// "scheme://host:port" of an address, for a log line that must not show its
// path or query (they may hold secrets of their own); "?" when unreadable.
std::string serverOf(std::string_view url);

struct HostPort {
    std::string host;  // without brackets; empty for every interface
    std::string port;
};

// "host:port", "[v6]:port" or ":port".
Result<HostPort> splitHostPort(std::string_view address);

}  // namespace melvo
