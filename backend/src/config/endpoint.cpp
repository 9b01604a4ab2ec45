#include "config/endpoint.hpp"

#include <boost/url/parse.hpp>

#include "core/text.hpp"

namespace melvo {

namespace {

// RFC 3986 characters that may stand raw after the authority; '%' is kept
// as it is (an escape already made).
bool mayStandRaw(unsigned char c) {
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) return true;
    return std::string_view("-._~!$&'()*+,;=:@/?%").find(static_cast<char>(c)) != std::string_view::npos;
}

void appendEscaped(std::string& out, unsigned char c) {
    static constexpr char hex[] = "0123456789ABCDEF";
    out += '%';
    out += hex[c >> 4];
    out += hex[c & 15];
}

// Percent-encodes what may not stand raw in the path, query and fragment,
// leaving the scheme and authority for the parser to judge.
std::string escapeAfterAuthority(std::string_view url) {
    std::size_t start = 0;
    std::size_t colon = url.find(':');
    if (colon != std::string_view::npos && url.substr(colon + 1).starts_with("//")) {
        start = url.find_first_of("/?#", colon + 3);
        if (start == std::string_view::npos) return std::string(url);
    }
    std::string out(url.substr(0, start));
    bool inFragment = false;
    for (std::size_t i = start; i < url.size(); ++i) {
        unsigned char c = static_cast<unsigned char>(url[i]);
        if (c == '#' && !inFragment) {
            inFragment = true;
            out += '#';
        } else if (mayStandRaw(c)) {
            out += static_cast<char>(c);
        } else {
            appendEscaped(out, c);
        }
    }
    return out;
}

}  // namespace

httpUrl parseHttpUrl(std::string_view raw) {
    httpUrl out;
    for (unsigned char c : raw)
        if (c < 0x20 || c == 0x7f) return out;
    std::string escaped = escapeAfterAuthority(raw);
    auto parsed = boost::urls::parse_uri(escaped);
    if (!parsed) return out;
    const boost::urls::url_view& u = *parsed;
    std::string scheme = asciiLower(u.scheme());
    if (scheme != "http" && scheme != "https") return out;
    if (!u.has_authority() || u.encoded_host().empty()) return out;
    // After an authority the path is empty or starts with "/"; anything else
    // means the parser read part of a bad port as path.
    if (!u.encoded_path().empty() && !u.encoded_path().starts_with("/")) return out;
    for (char c : u.port())
        if (c < '0' || c > '9') return out;
    if (u.has_userinfo()) {
        out.problem = addressProblem::hasUserInfo;
        return out;
    }
    out.problem = addressProblem::none;
    out.normalized = scheme + escaped.substr(u.scheme().size());
    return out;
}

Result<std::string> normalizeEndpoint(std::string_view value, std::string_view label) {
    std::string clamped = clampField(value);
    if (clamped.empty()) return clamped;
    switch (checkHttpAddress(clamped)) {
        case addressProblem::notHttp:
            return Error{std::string(label) + std::string(notHttpSuffix)};
        case addressProblem::hasUserInfo:
            return Error{std::string(label) + std::string(userInfoSuffix)};
        case addressProblem::none:
            break;
    }
    return clamped;
}

}  // namespace melvo
