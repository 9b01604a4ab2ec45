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

std::string formatLog(std::string_view format, std::initializer_list<LogArg> args) {
    std::string out;
    out.reserve(format.size() + 32);
    auto next = args.begin();
    for (std::size_t i = 0; i < format.size(); ++i) {
        char c = format[i];
        if (c != '%' || i + 1 == format.size()) {
            out.push_back(c);
            continue;
        }
        char verb = format[i + 1];
        if (verb == '%') {
            out.push_back('%');
            ++i;
        } else if ((verb == 's' || verb == 'd' || verb == 'v') && next != args.end()) {
            out.append(next->text());
            ++next;
            ++i;
        } else {
            // An unknown verb, or a placeholder without a value, stays as written.
            out.push_back(c);
        }
    }
    return out;
}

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
