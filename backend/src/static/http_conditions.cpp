#include "static/http_conditions.hpp"

#include "core/text.hpp"
#include "http/http_dates.hpp"

namespace melvo {

namespace {

std::optional<std::int64_t> headerDate(const http::Headers& headers, std::string_view name) {
    auto value = headerValue(headers, name);
    if (!value) return std::nullopt;
    return parseHttpDate(*value);
}

}  // namespace

std::optional<std::string_view> headerValue(const http::Headers& headers, std::string_view name) {
    auto value = headers.get(name);
    if (!value) return std::nullopt;
    const std::string_view v = trimSpace(*value);
    if (v.empty()) return std::nullopt;
    return v;
}

Precondition checkPreconditions(const http::Headers& request, std::optional<std::int64_t> modSeconds) {
    // Without an entity tag on the file, only "*" (any current file) can match.
    if (auto ifMatch = headerValue(request, "If-Match")) {
        if (*ifMatch != "*") return Precondition::preconditionFailed;
    } else if (modSeconds) {
        auto date = headerDate(request, "If-Unmodified-Since");
        if (date && *date < *modSeconds) return Precondition::preconditionFailed;
    }

    if (auto ifNoneMatch = headerValue(request, "If-None-Match")) {
        // A list of tags never matches a file without one, and then the date
        // is not consulted.
        return *ifNoneMatch == "*" ? Precondition::notModified : Precondition::proceed;
    }
    if (modSeconds) {
        auto date = headerDate(request, "If-Modified-Since");
        if (date && *date >= *modSeconds) return Precondition::notModified;
    }
    return Precondition::proceed;
}

}  // namespace melvo
