#pragma once
// The conditional request headers of a GET or HEAD for a file served without
// an entity tag: If-Match, If-Unmodified-Since, If-None-Match and
// If-Modified-Since, tested in that order.
#include <cstdint>
#include <optional>

#include "http/message.hpp"

namespace melvo {

enum class Precondition {
    proceed,             // serve the file (Range may still apply)
    notModified,         // 304
    preconditionFailed,  // 412
};

// modSeconds is the file's modification time in whole seconds, or nullopt when
// the file has none to offer (no Last-Modified is sent): date conditions are
// then ignored. Headers with an empty value count as absent; a date that does
// not parse is ignored.
Precondition checkPreconditions(const http::Headers& request, std::optional<std::int64_t> modSeconds);

// A header's value without surrounding white space; nullopt when the
// header is absent or its value is empty.
std::optional<std::string_view> headerValue(const http::Headers& headers, std::string_view name);

}  // namespace melvo
