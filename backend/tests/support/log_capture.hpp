#pragma once
// Captures what the process log writes to standard error while in scope.
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <string>

namespace melvo::testing {

class LogCapture {
public:
    LogCapture() {
        std::fflush(stderr);
        char name[] = "/tmp/melvo-log-XXXXXX";
        file_ = ::mkstemp(name);
        ::unlink(name);
        saved_ = ::dup(STDERR_FILENO);
        ::dup2(file_, STDERR_FILENO);
    }
    ~LogCapture() {
        restore();
        ::close(file_);
    }
    LogCapture(const LogCapture&) = delete;
    LogCapture& operator=(const LogCapture&) = delete;

    std::string text() const {
        std::string out;
        char buf[4096];
        off_t at = 0;
        for (;;) {
            const ssize_t n = ::pread(file_, buf, sizeof buf, at);
            if (n <= 0) break;
            out.append(buf, static_cast<std::size_t>(n));
            at += n;
        }
        return out;
    }

private:
    void restore() {
        if (saved_ < 0) return;
        ::dup2(saved_, STDERR_FILENO);
        ::close(saved_);
        saved_ = -1;
    }
    int file_ = -1;
    int saved_ = -1;
};

}  // namespace melvo::testing
