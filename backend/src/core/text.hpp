#pragma once
// Text helpers shared by every part of the service: Unicode white-space
// trimming, UTF-8 checks and repairs, field clamping.
#include <cstddef>
#include <initializer_list>
#include <span>
#include <string>
#include <string_view>

namespace melvo {

// Removes from both ends every character that Unicode counts as white space:
// \t \n \v \f \r, space, U+0085, U+00A0, U+1680, U+2000..U+200A, U+2028,
// U+2029, U+202F, U+205F and U+3000. Invalid UTF-8 is never white space.
std::string_view trimSpace(std::string_view s);

// True when text contains any of words (byte-wise, as given).
bool containsAny(std::string_view text, std::span<const std::string_view> words);
inline bool containsAny(std::string_view text, std::initializer_list<std::string_view> words) {
    return containsAny(text, std::span<const std::string_view>(words.begin(), words.size()));
}

// True when s is entirely valid UTF-8 (no surrogates, no overlongs, <= U+10FFFF).
bool isValidUtf8(std::string_view s);

// Two lower-case hexadecimal digits for each of the bytes.
std::string hexDigits(const unsigned char* bytes, std::size_t count);

// Length of the valid UTF-8 sequence at the start of s, or 0 when the first
// byte does not begin one (then exactly one byte is invalid).
std::size_t utf8SequenceLength(std::string_view s);

// Every run of bytes that is not valid UTF-8 removed.
std::string dropInvalidUtf8(std::string_view s);

// Every byte that is not part of valid UTF-8 replaced by U+FFFD.
std::string replaceInvalidUtf8(std::string_view s);

// Appends the UTF-8 encoding of code point cp (cp must be a scalar value).
void appendUtf8(std::string& out, char32_t cp);

inline constexpr std::size_t fieldByteLimit = 300;

// Trims, then cuts a result longer than 300 bytes to its first 300 bytes and
// removes every run of bytes in them that is no longer valid UTF-8.
std::string clampField(std::string_view s);


// ASCII-only lower-casing, for protocol tokens.
std::string asciiLower(std::string_view s);
bool asciiIEquals(std::string_view a, std::string_view b);

}  // namespace melvo
