#pragma once
// The life of one client connection: read a request, hand it to the request
// handler, write the reply, and again while the connection is kept alive.
#include <boost/asio/awaitable.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <chrono>
#include <cstdint>
#include <functional>

#include "http/message.hpp"

namespace melvo {

// Produces the reply to one request (routing, in the service).
using RequestHandler = std::function<boost::asio::awaitable<http::Response>(http::Request&)>;

struct ConnectionLimits {
    std::chrono::milliseconds headerTimeout{15000};  // to read a request's headers
    std::chrono::milliseconds idleTimeout{120000};   // kept alive between requests
    std::uint32_t headerLimit = 128 * 1024;          // request line and fields; larger gets 431
};

boost::asio::awaitable<void> runConnection(boost::asio::ip::tcp::socket socket, const RequestHandler& handler,
                                           ConnectionLimits limits = {});

}  // namespace melvo
