#pragma once
// A tiny blocking HTTP/1.1 client for tests: one request per connection
// (Connection: close), the reply read to its end.
#include <chrono>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace melvo::testing {

struct HttpReply {
    int status = 0;  // 0 when no reply could be read
    std::vector<std::pair<std::string, std::string>> headers;
    std::string body;

    bool has(std::string_view name) const;
    std::string header(std::string_view name) const;  // first value, empty when absent
    int count(std::string_view name) const;
};

using HeaderList = std::vector<std::pair<std::string, std::string>>;

// Sends the request (adding Host and Connection: close, and Content-Length
// when a body is given or the method is PUT/POST) and reads the reply; a
// HEAD reply is read without a body. From the loopback address `source`
// when one is given.
HttpReply request(int port, std::string_view method, std::string_view target, const HeaderList& headers = {},
                  std::optional<std::string> body = std::nullopt,
                  std::chrono::milliseconds timeout = std::chrono::seconds(10), const std::string& source = {});

inline HttpReply get(int port, std::string_view target, const HeaderList& headers = {}) {
    return request(port, "GET", target, headers);
}

// Connects to 127.0.0.1:port from source (any loopback address when empty);
// -1 on failure.
int connectFrom(int port, const std::string& source = {});

// A socket listening on 127.0.0.1 at a port the kernel picks, which `port`
// is set to; -1 on failure.
int listenOnLoopback(int backlog, int& port);

// Sends all of data (MSG_NOSIGNAL); false when the peer is gone.
bool sendAll(int fd, std::string_view data);

// Sends raw bytes and reads until the server closes or the time-out passes.
std::string rawExchange(int port, std::string_view bytes, std::chrono::milliseconds timeout = std::chrono::seconds(10),
                        const std::string& source = {});

// Parses one or more replies from raw bytes (pipelining tests); bodies by
// Content-Length. headReplies lists, per reply, whether it answers a HEAD.
std::vector<HttpReply> parseReplies(std::string_view raw, const std::vector<bool>& headReplies = {});

}  // namespace melvo::testing
