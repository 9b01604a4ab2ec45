#include "sign_in/session_cookie.hpp"

#include "core/text.hpp"

namespace melvo {

namespace {

std::string withAttributes(std::string cookie, bool secure) {
    cookie += "; Path=/; HttpOnly; SameSite=Strict";
    if (secure) cookie += "; Secure";
    return cookie;
}

// The first entry of a comma-separated list, trimmed.
std::string_view firstEntry(std::string_view list) { return trimSpace(list.substr(0, list.find(','))); }

}  // namespace

std::vector<std::string_view> cookieValues(const http::Headers& headers, std::string_view name) {
    std::vector<std::string_view> out;
    for (const auto& field : headers.fields()) {
        if (!asciiIEquals(field.name, "Cookie")) continue;
        std::string_view rest = field.value;
        while (!rest.empty()) {
            const auto end = rest.find(';');
            const std::string_view pair = trimSpace(rest.substr(0, end));
            rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
            const auto eq = pair.find('=');
            if (eq == std::string_view::npos || trimSpace(pair.substr(0, eq)) != name) continue;
            std::string_view value = trimSpace(pair.substr(eq + 1));
            if (value.size() >= 2 && value.front() == '"' && value.back() == '"') value = value.substr(1, value.size() - 2);
            out.push_back(value);
        }
    }
    return out;
}

bool cameOverHttps(const http::Headers& headers) {
    if (const auto origin = headers.get("Origin"); origin && asciiLower(trimSpace(*origin)).starts_with("https://"))
        return true;
    const auto proto = headers.get("X-Forwarded-Proto");
    return proto && asciiIEquals(firstEntry(*proto), "https");
}

std::string sessionCookie(std::string_view id, long long maxAgeSeconds, bool secure) {
    return withAttributes(std::string(sessionCookieName) + "=" + std::string(id) +
                              "; Max-Age=" + std::to_string(maxAgeSeconds),
                          secure);
}

std::string removedSessionCookie(bool secure) {
    return withAttributes(std::string(sessionCookieName) + "=; Max-Age=0", secure);
}

}  // namespace melvo
