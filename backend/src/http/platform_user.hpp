#pragma once
// Behind the platform's gateway every user shares one address, and the
// gateway names the signed-in user in a header of each request: the config
// store keeps each user's file by it, and the rate limits count each user
// apart by it.
#include <string_view>

#include "core/text.hpp"
#include "http/message.hpp"

namespace melvo::http {

inline constexpr std::string_view platformUserHeader = "X-HC-User-ID";
// A user name is short; a longer header is refused (400) before anything
// keeps it (a rate limiter's window, a folder name).
inline constexpr std::size_t maxPlatformUserBytes = 256;

// The header's first value, trimmed; empty when the request has none.
inline std::string_view platformUser(const Request& req) {
    return trimSpace(req.headers.get(platformUserHeader).value_or(std::string_view()));
}

inline bool platformUserTooLong(const Request& req) { return platformUser(req).size() > maxPlatformUserBytes; }

}  // namespace melvo::http
