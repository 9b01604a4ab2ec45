#include "core/url.hpp"

#include <algorithm>
#include <boost/url/encoding_opts.hpp>
#include <boost/url/parse.hpp>
#include <boost/url/parse_query.hpp>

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

Result<HttpUrl, AddressProblem> parseHttpUrl(std::string_view raw) {
    for (unsigned char c : raw)
        if (c < 0x20 || c == 0x7f) return AddressProblem::notHttp;
    std::string escaped = escapeAfterAuthority(raw);
    auto parsed = boost::urls::parse_uri(escaped);
    if (!parsed) return AddressProblem::notHttp;
    const boost::urls::url_view& u = *parsed;
    std::string scheme = asciiLower(u.scheme());
    if (scheme != "http" && scheme != "https") return AddressProblem::notHttp;
    if (!u.has_authority() || u.encoded_host().empty()) return AddressProblem::notHttp;
    // After an authority the path is empty or starts with "/"; anything else
    // means the parser read part of a bad port as path.
    if (!u.encoded_path().empty() && !u.encoded_path().starts_with("/")) return AddressProblem::notHttp;
    for (char c : u.port())
        if (c < '0' || c > '9') return AddressProblem::notHttp;
    if (u.has_userinfo()) return AddressProblem::hasUserInfo;
    HttpUrl out;
    out.scheme = scheme;
    out.host = asciiLower(u.encoded_host());
    out.port = u.has_port() && !u.port().empty() ? std::string(u.port()) : (scheme == "https" ? "443" : "80");
    // Leading zeros name the same port.
    out.port.erase(0, std::min(out.port.find_first_not_of('0'), out.port.size() - 1));
    out.normalized = scheme + escaped.substr(u.scheme().size());
    out.origin = scheme + "://" + std::string(u.encoded_authority());
    out.path = std::string(u.encoded_path());
    if (u.has_query()) out.query = "?" + std::string(u.encoded_query());
    return out;
}

std::string queryEscape(std::string_view text) {
    std::string out;
    for (unsigned char c : text) {
        const bool unreserved = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                                c == '-' || c == '.' || c == '_' || c == '~';
        if (unreserved) {
            out += static_cast<char>(c);
        } else {
            appendEscaped(out, c);
        }
    }
    return out;
}

bool sameOrigin(const HttpUrl& a, const HttpUrl& b) {
    return a.scheme == b.scheme && a.host == b.host && a.port == b.port;
}

Result<HostPort> splitHostPort(std::string_view address) {
    const std::size_t colon = address.rfind(':');
    if (colon == std::string_view::npos) return Error{"地址缺少端口: " + std::string(address)};
    std::string_view host = address.substr(0, colon);
    const std::string_view port = address.substr(colon + 1);
    if (host.starts_with('[')) {
        if (!host.ends_with(']')) return Error{"地址格式不对: " + std::string(address)};
        host = host.substr(1, host.size() - 2);
    } else if (host.find(':') != std::string_view::npos) {
        return Error{"地址里的冒号太多: " + std::string(address)};
    }
    return HostPort{std::string(host), std::string(port)};
}

std::optional<std::string> formField(std::string_view body, std::string_view name) {
    const auto params = boost::urls::parse_query(body);
    if (!params) return std::nullopt;
    boost::urls::encoding_opts form;
    form.space_as_plus = true;
    for (const auto& param : *params) {
        if (param.key.decode(form) != name) continue;
        if (!param.has_value) return std::string();
        return param.value.decode(form);
    }
    return std::nullopt;
}

std::string serverOf(std::string_view url) {
    const auto parsed = parseHttpUrl(url);
    return parsed ? parsed->scheme + "://" + parsed->host + ":" + parsed->port : std::string("?");
}

}  // namespace melvo
