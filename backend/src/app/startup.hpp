#pragma once
// The pure pieces of start-up: reading the service's own settings.
#include <chrono>
#include <cstddef>
#include <string>
#include <string_view>

#include "core/result.hpp"

namespace melvo {

inline constexpr std::string_view defaultStaticDir = "/lzcapp/pkg/content/dist";
inline constexpr std::chrono::milliseconds defaultAiTimeout{30000};
// How long requests in progress may still take once a stop signal came.
inline constexpr std::chrono::milliseconds defaultStopTimeout{10000};

// The static folder made absolute (against the working directory) and cleaned.
Result<std::string> resolveStaticDir(std::string_view value);

// AI_TIMEOUT_MS: an optional sign and decimal digits within the signed 64-bit
// range, greater than 0; anything else gives 30 s. A value too large for the
// time arithmetic is clamped to the largest limit that still leaves room for
// the client's extra 5 s.
std::chrono::milliseconds parseAiTimeout(std::string_view value);

// A time limit in milliseconds (the form AI_TIMEOUT_MS takes); the fallback
// for anything else and for 0 or less, clamped like the AI limit.
std::chrono::milliseconds parseTimeLimit(std::string_view value, std::chrono::milliseconds fallback);

// A count such as MELVO_MAX_CONNECTIONS: decimal digits, greater than 0;
// the fallback for anything else.
std::size_t parseCount(std::string_view value, std::size_t fallback);

// The shared client's overall limit per exchange: the AI limit plus 5 s.
std::chrono::milliseconds clientLimit(std::chrono::milliseconds aiTimeout);

// LISTEN_ADDR, or "0.0.0.0:" followed by the port text.
std::string listenAddress(std::string_view listenAddr, std::string_view port);

}  // namespace melvo
