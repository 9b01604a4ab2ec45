#pragma once
// Fills a fixed prompt text: each "%s" or "%d" in turn takes the next value,
// as text or as a decimal number. The values are pasted as they are; nothing
// in them is ever read as a placeholder.
#include <cstdint>
#include <string>
#include <string_view>
#include <variant>
#include <initializer_list>

namespace melvo {

using promptValue = std::variant<std::string_view, std::int64_t>;

std::string fillPrompt(std::string_view format, std::initializer_list<promptValue> values);

}  // namespace melvo
