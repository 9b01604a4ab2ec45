#include "support/http_client.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstring>

namespace melvo::testing {

namespace {

bool iequals(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i])))
            return false;
    }
    return true;
}


// Reads until the peer closes, the time-out passes, or stop(buffer) is true.
template <class Stop>
std::string readUntil(int fd, std::chrono::milliseconds timeout, Stop stop) {
    std::string out;
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    char buf[65536];
    for (;;) {
        if (stop(out)) break;
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) break;
        pollfd p{fd, POLLIN, 0};
        if (::poll(&p, 1, static_cast<int>(left.count())) <= 0) break;
        ssize_t n = ::recv(fd, buf, sizeof buf, 0);
        if (n <= 0) break;
        out.append(buf, static_cast<std::size_t>(n));
    }
    return out;
}

// Parses one reply at the start of raw; gives its length, or 0 when it is
// not complete. Bodies are framed by Content-Length, or run to the end when
// it is missing (and `toEnd` is allowed).
std::size_t parseOne(std::string_view raw, bool head, bool toEnd, HttpReply& reply) {
    auto end = raw.find("\r\n\r\n");
    if (end == std::string_view::npos) return 0;
    std::string_view headerText = raw.substr(0, end);
    std::size_t pos = headerText.find("\r\n");
    std::string_view statusLine = headerText.substr(0, pos);
    reply = HttpReply{};
    if (statusLine.size() >= 12) reply.status = std::atoi(std::string(statusLine.substr(9, 3)).c_str());
    while (pos != std::string_view::npos) {
        std::size_t next = headerText.find("\r\n", pos + 2);
        std::string_view line = headerText.substr(pos + 2, next == std::string_view::npos ? std::string_view::npos
                                                                                         : next - pos - 2);
        auto colon = line.find(':');
        if (colon != std::string_view::npos) {
            std::string_view value = line.substr(colon + 1);
            while (!value.empty() && value.front() == ' ') value.remove_prefix(1);
            reply.headers.emplace_back(std::string(line.substr(0, colon)), std::string(value));
        }
        pos = next;
    }
    const std::size_t bodyStart = end + 4;
    if (head || reply.status == 304 || reply.status == 204 || (reply.status >= 100 && reply.status < 200)) {
        return bodyStart;
    }
    if (reply.has("Content-Length")) {
        std::size_t len = std::stoull(reply.header("Content-Length"));
        if (raw.size() < bodyStart + len) return 0;
        reply.body = std::string(raw.substr(bodyStart, len));
        return bodyStart + len;
    }
    if (!toEnd) return 0;
    reply.body = std::string(raw.substr(bodyStart));
    return raw.size();
}

}  // namespace

int connectFrom(int port, const std::string& source) {
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return -1;
    if (!source.empty()) {
        sockaddr_in local{};
        local.sin_family = AF_INET;
        ::inet_pton(AF_INET, source.c_str(), &local.sin_addr);
        if (::bind(fd, reinterpret_cast<sockaddr*>(&local), sizeof local) != 0) {
            ::close(fd);
            return -1;
        }
    }
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(static_cast<uint16_t>(port));
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

int listenOnLoopback(int backlog, int& port) {
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return -1;
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof addr;
    if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(fd, backlog) != 0 ||
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
        ::close(fd);
        return -1;
    }
    port = ntohs(addr.sin_port);
    return fd;
}

bool sendAll(int fd, std::string_view data) {
    while (!data.empty()) {
        const ssize_t n = ::send(fd, data.data(), data.size(), MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        data.remove_prefix(static_cast<std::size_t>(n));
    }
    return true;
}

bool HttpReply::has(std::string_view name) const { return count(name) > 0; }

std::string HttpReply::header(std::string_view name) const {
    for (const auto& [k, v] : headers) {
        if (iequals(k, name)) return v;
    }
    return {};
}

int HttpReply::count(std::string_view name) const {
    int n = 0;
    for (const auto& [k, v] : headers) {
        if (iequals(k, name)) ++n;
    }
    return n;
}

HttpReply request(int port, std::string_view method, std::string_view target, const HeaderList& headers,
                  std::optional<std::string> body, std::chrono::milliseconds timeout, const std::string& source) {
    std::string req = std::string(method) + " " + std::string(target) + " HTTP/1.1\r\n";
    bool hasHost = false;
    for (const auto& [k, v] : headers) {
        if (iequals(k, "Host")) hasHost = true;
        req += k + ": " + v + "\r\n";
    }
    if (!hasHost) req += "Host: 127.0.0.1:" + std::to_string(port) + "\r\n";
    req += "Connection: close\r\n";
    if (body || method == "PUT" || method == "POST") {
        req += "Content-Length: " + std::to_string(body ? body->size() : 0) + "\r\n";
    }
    req += "\r\n";
    if (body) req += *body;
    std::string raw = rawExchange(port, req, timeout, source);
    HttpReply reply;
    parseOne(raw, method == "HEAD", true, reply);
    return reply;
}

std::string rawExchange(int port, std::string_view bytes, std::chrono::milliseconds timeout, const std::string& source) {
    int fd = connectFrom(port, source);
    if (fd < 0) return {};
    sendAll(fd, bytes);
    std::string out = readUntil(fd, timeout, [](const std::string&) { return false; });
    ::close(fd);
    return out;
}

std::vector<HttpReply> parseReplies(std::string_view raw, const std::vector<bool>& headReplies) {
    std::vector<HttpReply> replies;
    while (!raw.empty()) {
        const bool head = replies.size() < headReplies.size() && headReplies[replies.size()];
        HttpReply r;
        std::size_t used = parseOne(raw, head, false, r);
        if (used == 0) break;
        replies.push_back(std::move(r));
        raw.remove_prefix(used);
    }
    return replies;
}

}  // namespace melvo::testing
