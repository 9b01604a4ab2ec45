#pragma once
// Raw socket helpers for the fault tests: connections from chosen loopback
// source addresses, partial sends, replies read one at a time on a kept-alive
// connection, and a check that bytes are valid UTF-8.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>

#include "support/http_client.hpp"

namespace melvo::testing {

using Clock = std::chrono::steady_clock;

// Many sockets at once need more than the usual soft limit of descriptors.
inline void raiseFileLimit() {
    rlimit lim{};
    if (::getrlimit(RLIMIT_NOFILE, &lim) == 0 && lim.rlim_cur < lim.rlim_max) {
        lim.rlim_cur = lim.rlim_max;
        ::setrlimit(RLIMIT_NOFILE, &lim);
    }
}

// "127.0.0.<n>": the whole 127/8 block is loopback on Linux, so each source
// address counts as a client of its own for the service's rate limiter.
inline std::string loopbackSource(int n) { return "127.0.0." + std::to_string(n); }

// What came back on a connection: the bytes, and how it ended.
struct Received {
    std::string bytes;
    bool closed = false;  // the peer closed (FIN) or reset
    bool reset = false;
};

// Reads until the peer closes or resets, or the time-out passes.
inline Received readToEnd(int fd, std::chrono::milliseconds timeout) {
    Received out;
    const auto deadline = Clock::now() + timeout;
    char buf[65536];
    for (;;) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
        if (left.count() <= 0) return out;
        pollfd p{fd, POLLIN, 0};
        if (::poll(&p, 1, static_cast<int>(left.count())) <= 0) return out;
        const ssize_t n = ::recv(fd, buf, sizeof buf, 0);
        if (n > 0) {
            out.bytes.append(buf, static_cast<std::size_t>(n));
            continue;
        }
        if (n < 0 && errno == EINTR) continue;
        out.closed = true;
        out.reset = n < 0;
        return out;
    }
}

// "HTTP/1.1 431 ..." gives 431; 0 when the bytes do not start with a status line.
inline int statusOf(std::string_view raw) {
    if (!raw.starts_with("HTTP/1.") || raw.size() < 12) return 0;
    return std::atoi(std::string(raw.substr(9, 3)).c_str());
}

// One reply read from a kept-alive connection (bodies by Content-Length).
struct Reply {
    int status = 0;  // 0: no whole reply (connection ended or time-out)
    std::string head;
    std::string body;
    bool closes = false;  // the reply says Connection: close
};

// Reads replies one at a time from a connection, keeping bytes that arrive
// early for the next one.
class ReplyReader {
public:
    explicit ReplyReader(int fd) : fd_(fd) {}

    Reply next(bool headRequest, std::chrono::milliseconds timeout = std::chrono::seconds(10)) {
        Reply r;
        const auto deadline = Clock::now() + timeout;
        std::size_t end;
        while ((end = pending_.find("\r\n\r\n")) == std::string::npos) {
            if (!fill(deadline)) return r;
        }
        r.head = pending_.substr(0, end + 2);
        pending_.erase(0, end + 4);
        std::size_t length = 0;
        std::string lower = r.head;
        for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        if (auto at = lower.find("\r\ncontent-length:"); at != std::string::npos) {
            length = std::strtoull(lower.c_str() + at + 17, nullptr, 10);
        }
        r.closes = lower.find("\r\nconnection: close\r\n") != std::string::npos;
        const int status = statusOf(r.head);
        if (headRequest || status == 304 || status == 204) length = 0;
        while (pending_.size() < length) {
            if (!fill(deadline)) return r;
        }
        r.body = pending_.substr(0, length);
        pending_.erase(0, length);
        r.status = status;
        return r;
    }

private:
    bool fill(Clock::time_point deadline) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
        if (left.count() <= 0) return false;
        pollfd p{fd_, POLLIN, 0};
        if (::poll(&p, 1, static_cast<int>(left.count())) <= 0) return false;
        char buf[65536];
        const ssize_t n = ::recv(fd_, buf, sizeof buf, 0);
        if (n <= 0) return false;
        pending_.append(buf, static_cast<std::size_t>(n));
        return true;
    }

    int fd_;
    std::string pending_;
};

// Strict UTF-8: no overlong forms, no surrogates, nothing above U+10FFFF.
inline bool validUtf8(std::string_view s) {
    std::size_t i = 0;
    while (i < s.size()) {
        const auto c = static_cast<unsigned char>(s[i]);
        std::size_t len;
        unsigned cp;
        if (c < 0x80) {
            ++i;
            continue;
        } else if (c >= 0xC2 && c <= 0xDF) {
            len = 2;
            cp = c & 0x1F;
        } else if (c >= 0xE0 && c <= 0xEF) {
            len = 3;
            cp = c & 0x0F;
        } else if (c >= 0xF0 && c <= 0xF4) {
            len = 4;
            cp = c & 0x07;
        } else {
            return false;
        }
        if (i + len > s.size()) return false;
        for (std::size_t k = 1; k < len; ++k) {
            const auto cc = static_cast<unsigned char>(s[i + k]);
            if ((cc & 0xC0) != 0x80) return false;
            cp = (cp << 6) | (cc & 0x3F);
        }
        if ((len == 3 && cp < 0x800) || (len == 4 && (cp < 0x10000 || cp > 0x10FFFF)) ||
            (cp >= 0xD800 && cp <= 0xDFFF))
            return false;
        i += len;
    }
    return true;
}

}  // namespace melvo::testing
