#pragma once
// The conditional request headers of a GET or HEAD for a file: If-Match,
// If-Unmodified-Since, If-None-Match and If-Modified-Since, tested in that
// order, against the file's modification time and its entity tag.
//
// A file's tag names its content as it is ("\"d\""); each compressed form of
// the same content gets the tag with the coding added ("\"d-br\"",
// "\"d-gzip\""), so the forms are told apart, and a condition naming any form
// of this content holds: whichever form a cache keeps is still this content.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "http/message.hpp"
#include "static/content_coding.hpp"

namespace melvo {

enum class Precondition {
    proceed,             // serve the file (Range may still apply)
    notModified,         // 304
    preconditionFailed,  // 412
};

// What a file offers to compare with.
struct Validators {
    // Modification time in whole seconds, or nullopt when the file has none
    // to offer (no Last-Modified is sent): date conditions are then ignored.
    std::optional<std::int64_t> modSeconds;
    // The strong tag of the file as it is, with its quotes; empty when the
    // file has none (only "*" then matches).
    std::string_view etag;
};

// Headers with an empty value count as absent; a date that does not parse is
// ignored. If-None-Match compares weakly (W/ tags match too), If-Match
// strongly, and each makes the date condition after it count for nothing.
Precondition checkPreconditions(const http::Headers& request, const Validators& file);

// The tag of `coding`'s form of the content tagged `etag`: etag itself for
// identity.
std::string codedEntityTag(std::string_view etag, ContentCoding coding);

// The tag a 304 names: the form of this content that If-None-Match listed
// first (the one the client keeps), else the file's own tag.
std::string notModifiedTag(const http::Headers& request, std::string_view etag);

// A header's value without surrounding white space; nullopt when the
// header is absent or its value is empty.
std::optional<std::string_view> headerValue(const http::Headers& headers, std::string_view name);

}  // namespace melvo
