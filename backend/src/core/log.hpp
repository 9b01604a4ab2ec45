#pragma once
// The process-wide log: one whole line per call on standard error, prefixed
// "[melvo] ", with no date, time or source position.
#include <cstdint>
#include <string>
#include <string_view>
#include <system_error>
#include <type_traits>

namespace melvo {

// One value for a log placeholder: %s and %v take text, %d an integer.
class LogArg {
public:
    LogArg(std::string_view s) : text_(s) {}
    LogArg(const std::string& s) : text_(s) {}
    LogArg(const char* s) : text_(s ? s : "") {}
    LogArg(const std::error_code& ec) : text_(ec.message()) {}
    template <class I, std::enable_if_t<std::is_integral_v<I> && !std::is_same_v<I, bool>, int> = 0>
    LogArg(I v) : text_(std::to_string(v)) {}
    // Anything with a message() (error values) prints as that message.
    template <class E, std::enable_if_t<std::is_convertible_v<decltype(std::declval<const E&>().message()), std::string_view> &&
                                            !std::is_same_v<E, std::error_code>, int> = 0>
    LogArg(const E& e) : text_(std::string(e.message())) {}
    const std::string& text() const { return text_; }

private:
    std::string text_;
};

// Replaces %s, %d and %v in order with the arguments' texts; "%%" is a percent sign.
std::string formatLog(std::string_view format, std::initializer_list<LogArg> args);

// Writes the prefix, the text and a newline (only when the text lacks one) in
// one write; concurrent calls never interleave.
void writeLogLine(std::string_view text);

template <class... A>
void logf(std::string_view format, const A&... args) {
    writeLogLine(formatLog(format, {LogArg(args)...}));
}

// Writes the line like logf, then ends the process with exit status 1.
[[noreturn]] void fatalLine(std::string_view text);

template <class... A>
[[noreturn]] void fatalf(std::string_view format, const A&... args) {
    fatalLine(formatLog(format, {LogArg(args)...}));
}

}  // namespace melvo
