#pragma once
// Decoding of a model reply (or a part of one) as a JSON array of strings.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace melvo {

// The strings of exactly one JSON array (white space around allowed), a null
// element read as the empty string; a bare null gives an empty list. Nothing
// when the text is not that: another element type, trailing data, bad JSON.
std::optional<std::vector<std::string>> decodeStringArray(std::string_view text);

}  // namespace melvo
