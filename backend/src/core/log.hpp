#pragma once
// The process-wide log: one whole line per call on standard error, prefixed
// "[melvo] ", with no date, time or source position.
#include <string>
#include <string_view>

#include "core/format.hpp"

namespace melvo {

// Writes the prefix, the text and a newline (only when the text lacks one) in
// one write; concurrent calls never interleave.
void writeLogLine(std::string_view text);

template <class... A>
void logf(std::string_view format, const A&... args) {
    writeLogLine(formatText(format, {FormatArg(args)...}));
}

// Writes the line like logf, then ends the process with exit status 1.
[[noreturn]] void fatalLine(std::string_view text);

template <class... A>
[[noreturn]] void fatalf(std::string_view format, const A&... args) {
    fatalLine(formatText(format, {FormatArg(args)...}));
}

}  // namespace melvo
