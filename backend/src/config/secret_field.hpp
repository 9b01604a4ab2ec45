#pragma once
// The check of a secret that the settings page saves (the API key, the
// password). White space at its ends is trimmed; a secret is never cut, since
// a cut key or password only fails later, far from the cause.
#include <cstddef>
#include <string>
#include <string_view>

#include "core/result.hpp"

namespace melvo {

inline constexpr std::size_t apiKeyByteLimit = 4096;
inline constexpr std::size_t passwordByteLimit = 300;
inline constexpr std::string_view apiKeyTooLongMessage = "API Key 太长（最多 4096 字节）。";
inline constexpr std::string_view passwordTooLongMessage = "密码太长（最多 300 字节）。";

// Shorter keys show nothing of themselves.
inline constexpr std::size_t shownKeyMinLength = 12;

// The part of a stored key the settings page may show, so that the owner can
// tell which key is stored: its last four characters, for a key of printable
// ASCII at least shownKeyMinLength long; empty for any other key. Nothing
// else of a key ever goes into a reply.
std::string keyLastFour(std::string_view key);

// The trimmed value, byte for byte; tooLong when it is longer than maxBytes.
Result<std::string> checkSecretField(std::string_view value, std::size_t maxBytes, std::string_view tooLong);

}  // namespace melvo
