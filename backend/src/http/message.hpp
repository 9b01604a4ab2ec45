#pragma once
// The request and reply as handlers see them. Handlers know nothing of
// sockets: a handler is a coroutine from a Request to a Response, and the
// connection loop (connection.cpp) does the wire work.
#include <boost/asio/awaitable.hpp>
#include <boost/asio/ip/address.hpp>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "core/cancel.hpp"
#include "core/file_io.hpp"

namespace melvo::http {

namespace asio = boost::asio;

// Header fields in arrival order; names compare without regard to ASCII case.
class Headers {
public:
    struct Field {
        std::string name;
        std::string value;
    };
    // First value of the field, or nullopt when absent.
    std::optional<std::string_view> get(std::string_view name) const;
    bool has(std::string_view name) const { return get(name).has_value(); }
    // Replaces every earlier value of the field.
    void set(std::string_view name, std::string_view value);
    void add(std::string_view name, std::string_view value);
    void remove(std::string_view name);
    void clear() { fields_.clear(); }
    const std::vector<Field>& fields() const { return fields_; }

private:
    std::vector<Field> fields_;
};

struct Request {
    std::string method;  // exactly as received ("GET", "get", "OPTIONS" ...)
    std::string target;  // request target as received
    std::string path;    // percent-decoded path, query removed, not cleaned
    std::string query;   // raw query, without "?"
    Headers headers;
    std::optional<asio::ip::address> peer;  // the client, when the connection knows it
    // Ends when the client goes away while the reply is still being made.
    CancelToken cancel = makeCancelToken();
    // Reads at most `max` bytes of the body; gives fewer when the body is
    // shorter (or the client went away). What a handler leaves unread is
    // skipped or the connection is closed afterwards.
    std::function<asio::awaitable<std::string>(std::size_t max)> readBody;
};

// A stretch of the reply's open file.
struct FileRange {
    std::uint64_t offset = 0;
    std::uint64_t length = 0;
};

// An open file that the reply streams from; closed when the last reply
// referring to it is gone.
using OpenFile = FileDescriptor;

struct Response {
    int status = 200;
    Headers headers;  // Date and Content-Length are added by the connection
    // Header lines made once and shared by many replies ("Name: value\r\n"
    // each), sent after `headers`: a reply kept per version of a file needs
    // no field built per request.
    std::shared_ptr<const std::string> headFields;
    // The body: either `body` (or `sharedBody` when set), or (when `file` is
    // set) the pieces in order, text pieces as they are and file ranges read
    // from `file`.
    std::string body;
    // A body held by others too (a cached compressed body): many replies of a
    // large file hold one copy, however slowly their clients read.
    std::shared_ptr<const std::string> sharedBody;
    std::shared_ptr<OpenFile> file;
    std::vector<std::variant<std::string, FileRange>> pieces;
    // Closes the connection after this reply.
    bool close = false;

    std::uint64_t bodyLength() const;
    // The body when `file` is not set: `sharedBody` when set, else `body`.
    std::string_view bodyText() const { return sharedBody ? std::string_view(*sharedBody) : std::string_view(body); }
};

// What every request handler gives: exactly one reply, never an exception.
using HandlerResult = asio::awaitable<Response>;

// The HTTP layer's own plain-text reply: Content-Type "text/plain;
// charset=utf-8", X-Content-Type-Options "nosniff", the text and a newline.
Response plainTextError(int status, std::string_view text);

}  // namespace melvo::http

namespace melvo {
using http::HandlerResult;
}  // namespace melvo
