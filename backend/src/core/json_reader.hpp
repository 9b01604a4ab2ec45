#pragma once
// The JSON reader.
//
// Strings may hold invalid UTF-8 and unpaired escaped surrogates,
// both read as U+FFFD (one per invalid byte); raw control characters inside
// strings are rejected; nesting deeper than maxDepth is refused as unreadable
// (never a stack overflow). Numbers keep their literal text.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "core/json.hpp"
#include "core/result.hpp"

namespace melvo::json {

inline constexpr std::size_t maxDepth = 10000;

// Exactly one value with only JSON white space (space, tab, CR, LF) around it.
Result<Value> parseDocument(std::string_view text);

// Where parseDocument stops when text is not one valid document: the byte
// offset (0-based) of the fault, text.size() when the text ends too early.
// Nothing when text is one valid document.
std::optional<std::size_t> documentFaultOffset(std::string_view text);

// The first value of a request body of which at most `limit` bytes may be read.
// Whatever follows the first value is never looked at.
struct BodyError {
    // The value does not end within body[0, limit) while the body holds more
    // than `limit` bytes; otherwise the body is unreadable (empty, malformed,
    // ends early).
    bool tooLarge = false;
    std::string text;
    const std::string& message() const { return text; }
};
Result<Value, BodyError> parseFirstValue(std::string_view body, std::size_t limit);

}  // namespace melvo::json
