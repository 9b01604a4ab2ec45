#include "core/log.hpp"

#include <cerrno>
#include <mutex>

#include <unistd.h>

namespace melvo {

namespace {

constexpr std::string_view logPrefix = "[melvo] ";

std::mutex& logMutex() {
    static std::mutex m;
    return m;
}

}  // namespace

void writeLogLine(std::string_view text) {
    std::string line;
    line.reserve(logPrefix.size() + text.size() + 1);
    line.append(logPrefix).append(text);
    if (line.back() != '\n') line.push_back('\n');

    std::lock_guard<std::mutex> lock(logMutex());
    const char* p = line.data();
    std::size_t left = line.size();
    while (left > 0) {
        ssize_t n = ::write(STDERR_FILENO, p, left);
        if (n < 0) {
            if (errno == EINTR) continue;
            return;  // nowhere left to report a failing log
        }
        p += n;
        left -= static_cast<std::size_t>(n);
    }
}

void fatalLine(std::string_view text) {
    writeLogLine(text);
    // _exit: other threads may still be running, so no static destructors.
    ::_exit(1);
}

}  // namespace melvo
