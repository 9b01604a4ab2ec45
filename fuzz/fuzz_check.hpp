#pragma once
// A property that fails ends the run like a crash, so that libFuzzer keeps the
// input that broke it. The message goes to standard output: the runs close
// standard error to silence the service's own log lines.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#define FUZZ_CHECK(cond)                                                                       \
    do {                                                                                       \
        if (!(cond)) {                                                                         \
            std::printf("property failed: %s (%s:%d)\n", #cond, __FILE__, __LINE__);          \
            std::fflush(stdout);                                                               \
            std::abort();                                                                      \
        }                                                                                      \
    } while (0)

namespace melvo::fuzz {

inline std::string_view asText(const std::uint8_t* data, std::size_t size) {
    return {reinterpret_cast<const char*>(data), size};
}

// Splits at the first NUL byte: what comes before it and what follows. Without
// one, the whole input is the second part.
inline std::pair<std::string_view, std::string_view> splitAtNul(std::string_view s) {
    const auto nul = s.find('\0');
    if (nul == std::string_view::npos) return {{}, s};
    return {s.substr(0, nul), s.substr(nul + 1)};
}

inline std::vector<std::string_view> lines(std::string_view s) {
    std::vector<std::string_view> out;
    while (true) {
        const auto lf = s.find('\n');
        out.push_back(s.substr(0, lf));
        if (lf == std::string_view::npos) return out;
        s.remove_prefix(lf + 1);
    }
}

}  // namespace melvo::fuzz
