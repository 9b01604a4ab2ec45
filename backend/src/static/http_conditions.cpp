#include "static/http_conditions.hpp"

#include "core/text.hpp"
#include "http/entity_tags.hpp"
#include "http/http_dates.hpp"

namespace melvo {

namespace {

constexpr ContentCoding codedForms[] = {ContentCoding::brotli, ContentCoding::gzip};

std::optional<std::int64_t> headerDate(const http::Headers& headers, std::string_view name) {
    auto value = headerValue(headers, name);
    if (!value) return std::nullopt;
    return parseHttpDate(*value);
}

// Whether `quoted` is the tag of some form of the content tagged `etag`.
bool namesThisContent(std::string_view quoted, std::string_view etag) {
    if (etag.size() < 2) return false;
    if (quoted == etag) return true;
    const std::string_view stem = etag.substr(0, etag.size() - 1);  // without the closing quote
    if (!quoted.starts_with(stem) || quoted.size() < stem.size() + 3) return false;
    const std::string_view rest = quoted.substr(stem.size());  // "-token\""
    if (rest.front() != '-' || rest.back() != '"') return false;
    const std::string_view token = rest.substr(1, rest.size() - 2);
    for (ContentCoding coding : codedForms) {
        if (token == codingToken(coding)) return true;
    }
    return false;
}

}  // namespace

std::optional<std::string_view> headerValue(const http::Headers& headers, std::string_view name) {
    auto value = headers.get(name);
    if (!value) return std::nullopt;
    const std::string_view v = trimSpace(*value);
    if (v.empty()) return std::nullopt;
    return v;
}

std::string codedEntityTag(std::string_view etag, ContentCoding coding) {
    const std::string_view token = codingToken(coding);
    if (token.empty() || etag.size() < 2) return std::string(etag);
    std::string tag(etag.substr(0, etag.size() - 1));
    tag += '-';
    tag += token;
    tag += '"';
    return tag;
}

Precondition checkPreconditions(const http::Headers& request, const Validators& file) {
    if (auto ifMatch = headerValue(request, "If-Match")) {
        const bool holds = *ifMatch == "*" || http::anyEntityTag(*ifMatch, [&file](const http::EntityTag& tag) {
                               return !tag.weak && namesThisContent(tag.quoted, file.etag);
                           });
        if (!holds) return Precondition::preconditionFailed;
    } else if (file.modSeconds) {
        auto date = headerDate(request, "If-Unmodified-Since");
        if (date && *date < *file.modSeconds) return Precondition::preconditionFailed;
    }

    if (auto ifNoneMatch = headerValue(request, "If-None-Match")) {
        // The date is not consulted once tags are given.
        const bool matches = *ifNoneMatch == "*" || http::anyEntityTag(*ifNoneMatch, [&file](const http::EntityTag& tag) {
                                 return namesThisContent(tag.quoted, file.etag);
                             });
        return matches ? Precondition::notModified : Precondition::proceed;
    }
    if (file.modSeconds) {
        auto date = headerDate(request, "If-Modified-Since");
        if (date && *date >= *file.modSeconds) return Precondition::notModified;
    }
    return Precondition::proceed;
}

std::string notModifiedTag(const http::Headers& request, std::string_view etag) {
    std::string_view named;
    if (auto ifNoneMatch = headerValue(request, "If-None-Match")) {
        http::anyEntityTag(*ifNoneMatch, [&](const http::EntityTag& tag) {
            if (!namesThisContent(tag.quoted, etag)) return false;
            named = tag.quoted;
            return true;
        });
    }
    return std::string(named.empty() ? etag : named);
}

}  // namespace melvo
