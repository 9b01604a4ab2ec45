#pragma once
// The one placeholder formatting of the service: log lines, prompts, error
// messages. Values are pasted as they are; nothing in them is ever read as a
// placeholder.
#include <cstdint>
#include <initializer_list>
#include <string>
#include <string_view>
#include <system_error>
#include <type_traits>

namespace melvo {

// One value for a placeholder: %s and %v take text, %d an integer.
class FormatArg {
public:
    FormatArg(std::string_view s) : text_(s) {}
    FormatArg(const std::string& s) : text_(s) {}
    FormatArg(const char* s) : text_(s ? s : "") {}
    FormatArg(const std::error_code& ec) : text_(ec.message()) {}
    template <class I, std::enable_if_t<std::is_integral_v<I> && !std::is_same_v<I, bool>, int> = 0>
    FormatArg(I v) : text_(std::to_string(v)) {}
    // Anything with a message() (error values) prints as that message.
    template <class E, std::enable_if_t<std::is_convertible_v<decltype(std::declval<const E&>().message()), std::string_view> &&
                                            !std::is_same_v<E, std::error_code>, int> = 0>
    FormatArg(const E& e) : text_(std::string(e.message())) {}
    const std::string& text() const { return text_; }

private:
    std::string text_;
};

// Replaces %s, %d and %v in order with the arguments' texts; "%%" is a percent sign.
std::string formatText(std::string_view format, std::initializer_list<FormatArg> args);

}  // namespace melvo
