#include "http/reply_head.hpp"

#include <boost/beast/http/status.hpp>
#include <charconv>
#include <ctime>

#include "core/text.hpp"
#include "http/http_dates.hpp"

namespace melvo {

namespace bhttp = boost::beast::http;

namespace {

// Date header value, IMF-fixdate, remembered for the current second.
const std::string& httpDateNow() {
    thread_local std::time_t cachedAt = -1;
    thread_local std::string cached;
    const std::time_t now = std::time(nullptr);
    if (now != cachedAt) {
        cached = formatHttpDate(static_cast<std::int64_t>(now)).value_or("");
        cachedAt = now;
    }
    return cached;
}

void appendNumber(std::string& out, std::uint64_t n) {
    char digits[24];
    const auto end = std::to_chars(digits, digits + sizeof digits, n).ptr;
    out.append(digits, end);
}

}  // namespace

std::string headFieldsText(const http::Headers& headers) {
    std::string out;
    for (const auto& f : headers.fields()) {
        out += f.name;
        out += ": ";
        out += f.value;
        out += "\r\n";
    }
    return out;
}

bool bodyForbidden(int status) { return (status >= 100 && status < 200) || status == 204 || status == 304; }

void writeHead(std::string& out, const http::Response& r, bool keepAlive, bool http10) {
    out.clear();
    out += "HTTP/1.1 ";
    appendNumber(out, static_cast<std::uint64_t>(r.status));
    out += ' ';
    out += std::string_view(bhttp::obsolete_reason(static_cast<bhttp::status>(r.status)));
    out += "\r\n";
    bool hasDate = false;
    for (const auto& f : r.headers.fields()) {
        out += f.name;
        out += ": ";
        out += f.value;
        out += "\r\n";
        hasDate = hasDate || asciiIEquals(f.name, "Date");
    }
    if (r.headFields) out += *r.headFields;
    if (!hasDate) {
        out += "Date: ";
        out += httpDateNow();
        out += "\r\n";
    }
    if (!bodyForbidden(r.status)) {
        out += "Content-Length: ";
        appendNumber(out, r.bodyLength());
        out += "\r\n";
    }
    if (!keepAlive) {
        out += "Connection: close\r\n";
    } else if (http10) {
        out += "Connection: keep-alive\r\n";
    }
    out += "\r\n";
}

}  // namespace melvo
