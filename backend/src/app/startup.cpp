#include "app/startup.hpp"

#include <charconv>

#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <limits>
#include <vector>

#include "core/path.hpp"

namespace melvo {

namespace {

// Limits are later added to steady_clock time points (nanoseconds in 64 bits);
// keep every limit and the client's extra 5 s far from overflowing them.
constexpr std::int64_t maxTimeoutMs = std::numeric_limits<std::int64_t>::max() / 1'000'000 / 4;

}  // namespace

Result<std::string> resolveStaticDir(std::string_view value) {
    if (!value.empty() && value.front() == '/') return cleanPath(value);
    std::vector<char> buf(4096);
    while (::getcwd(buf.data(), buf.size()) == nullptr) {
        if (errno != ERANGE) return Error{std::string("无法确定工作目录: ") + std::strerror(errno)};
        buf.resize(buf.size() * 2);
    }
    return joinPath(buf.data(), value);
}

std::chrono::milliseconds parseAiTimeout(std::string_view value) { return parseTimeLimit(value, defaultAiTimeout); }

std::chrono::milliseconds parseTimeLimit(std::string_view value, std::chrono::milliseconds fallback) {
    std::string_view digits = value;
    bool negative = false;
    if (!digits.empty() && (digits.front() == '+' || digits.front() == '-')) {
        negative = digits.front() == '-';
        digits.remove_prefix(1);
    }
    if (digits.empty()) return fallback;
    // Accumulate negatively so that the full signed range, minimum included, parses.
    std::int64_t n = 0;
    constexpr std::int64_t lowest = std::numeric_limits<std::int64_t>::min();
    for (char c : digits) {
        if (c < '0' || c > '9') return fallback;
        const int d = c - '0';
        if (n < (lowest + d) / 10) return fallback;  // outside the signed 64-bit range
        n = n * 10 - d;
    }
    if (negative || n == 0) return fallback;
    if (n == lowest) return fallback;  // one beyond the largest positive value
    n = -n;
    if (n > maxTimeoutMs) return std::chrono::milliseconds(maxTimeoutMs);
    return std::chrono::milliseconds(n);
}

std::size_t parseCount(std::string_view value, std::size_t fallback) {
    std::size_t n = 0;
    const auto [end, ec] = std::from_chars(value.data(), value.data() + value.size(), n);
    if (ec != std::errc() || end != value.data() + value.size() || n == 0) return fallback;
    return n;
}

std::chrono::milliseconds clientLimit(std::chrono::milliseconds aiTimeout) {
    return aiTimeout + std::chrono::seconds(5);
}

std::string listenAddress(std::string_view listenAddr, std::string_view port) {
    if (!listenAddr.empty()) return std::string(listenAddr);
    return "0.0.0.0:" + std::string(port);
}

}  // namespace melvo
