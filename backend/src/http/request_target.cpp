#include "http/request_target.hpp"

namespace melvo {

namespace {

int hexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

bool isSchemeChar(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '+' || c == '-' ||
           c == '.';
}

}  // namespace

std::optional<std::string> percentDecode(std::string_view s) {
    std::string out;
    out.reserve(s.size());
    for (std::size_t i = 0; i < s.size(); ++i) {
        if (s[i] != '%') {
            out += s[i];
            continue;
        }
        if (i + 2 >= s.size()) return std::nullopt;
        const int hi = hexValue(s[i + 1]);
        const int lo = hexValue(s[i + 2]);
        if (hi < 0 || lo < 0) return std::nullopt;
        out += static_cast<char>(hi * 16 + lo);
        i += 2;
    }
    return out;
}

std::optional<RequestTarget> parseRequestTarget(std::string_view target) {
    std::string_view rest = target;
    if (rest.empty()) return std::nullopt;
    if (rest.front() != '/') {
        // Absolute form: scheme "://" authority [path].
        auto sep = rest.find("://");
        if (sep == std::string_view::npos || sep == 0) return std::nullopt;
        for (char c : rest.substr(0, sep)) {
            if (!isSchemeChar(c)) return std::nullopt;
        }
        rest.remove_prefix(sep + 3);
        auto pathStart = rest.find_first_of("/?");
        if (pathStart == std::string_view::npos) {
            rest = "/";
        } else {
            rest.remove_prefix(pathStart);
            if (rest.front() == '?') {
                RequestTarget t{"/", std::string(rest.substr(1))};
                return t;
            }
        }
    }
    RequestTarget t;
    std::string_view rawPath = rest;
    if (auto q = rest.find('?'); q != std::string_view::npos) {
        rawPath = rest.substr(0, q);
        t.query = std::string(rest.substr(q + 1));
    }
    auto decoded = percentDecode(rawPath);
    if (!decoded) return std::nullopt;
    t.path = std::move(*decoded);
    return t;
}

}  // namespace melvo
