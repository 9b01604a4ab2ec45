#pragma once
// Compact JSON text as the service writes it: tables with keys in ascending
// byte order, records in declaration order, no white space, no final newline.
// In strings: \" \\ \b \f \n \r \t, other bytes below 0x20 as \u00xx (lower
// case), < > & as \u003c \u003e \u0026, U+2028/U+2029 as \u2028/\u2029, and
// \ufffd for each byte that is not part of valid UTF-8.
#include <string>
#include <string_view>

#include "core/json.hpp"
#include "core/result.hpp"

namespace melvo::json {

// Fails only for a number literal that is not valid JSON.
Result<std::string> encode(const Value& v);

// Appends s as a quoted JSON string with the escapes above.
void appendQuoted(std::string& out, std::string_view s);

}  // namespace melvo::json
