#pragma once
// Writes one reply to a client socket: the head and an in-memory body in one
// gathered write, or a streamed file with its ranges sent by sendfile from
// the page cache. A write that makes no progress for the stall limit is
// ended by the connection set's sweep.
#include <boost/asio/awaitable.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <chrono>
#include <string>

#include "http/connection_set.hpp"
#include "http/message.hpp"

namespace melvo {

struct ReplyForm {
    bool keepAlive = false;
    bool http10 = false;
    bool headOnly = false;  // the answer to HEAD: the head alone
};

// While a write waits for room, `deadline` is moved `limit` ahead of its last
// progress.
struct WriteStall {
    ConnectionDeadline& deadline;
    std::chrono::milliseconds limit;
};

// `head` is room for the reply's head, kept by the caller from one reply to
// the next. False when the reply could not be written whole (the connection
// must then end).
boost::asio::awaitable<bool> writeReply(boost::asio::ip::tcp::socket& socket, std::string& head,
                                        const http::Response& res, ReplyForm form, WriteStall stall);

}  // namespace melvo
