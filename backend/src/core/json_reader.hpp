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

// A text from outside and the one JSON document it holds, parsed once where
// the text comes in so that every reading after asks the same value. Built
// from a text alone it parses it itself (for bodies read only once, and for
// tests); built with a document parsed elsewhere it only points at it. It
// neither copies nor moves: it views the text and the document.
class ParsedText {
public:
    ParsedText(std::string_view text);
    ParsedText(const std::string& text) : ParsedText(std::string_view(text)) {}
    ParsedText(const char* text) : ParsedText(std::string_view(text)) {}
    // `doc` is text parsed already, or null when it is not one document.
    ParsedText(std::string_view text, const Value* doc) : text_(text), doc_(doc) {}
    ParsedText(const ParsedText&) = delete;
    ParsedText& operator=(const ParsedText&) = delete;

    std::string_view text() const { return text_; }
    // The document, or null when the text is not exactly one JSON value.
    const Value* doc() const { return doc_; }

private:
    std::string_view text_;
    std::optional<Value> own_;
    const Value* doc_ = nullptr;
};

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
