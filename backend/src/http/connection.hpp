#pragma once
// The life of one client connection: read a request, hand it to the request
// handler, write the reply, and again while the connection is kept alive.
// The connections of a server are kept in a ConnectionSet, through which a
// stop reaches every one of them.
#include <boost/asio/awaitable.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>

#include "http/message.hpp"

namespace melvo {

// Produces the reply to one request (routing, in the service).
using RequestHandler = std::function<boost::asio::awaitable<http::Response>(http::Request&)>;

struct ConnectionLimits {
    std::chrono::milliseconds headerTimeout{15000};  // to read a request's headers
    std::chrono::milliseconds idleTimeout{120000};   // kept alive between requests
    // A body that stops arriving for bodyIdleTimeout, or is not whole
    // bodyTimeout after its head, ends the exchange: 408 when nothing was
    // answered yet, then the connection closes.
    std::chrono::milliseconds bodyIdleTimeout{60000};
    std::chrono::milliseconds bodyTimeout{120000};
    std::uint32_t headerLimit = 128 * 1024;  // request line and fields; larger gets 431
};

class Connection;
class ConnectionSet;

// Serves the connection on its socket's executor until it ends; the
// connection belongs to `set` from now on. The handler must outlive it.
void startConnection(boost::asio::ip::tcp::socket socket, const RequestHandler& handler, ConnectionLimits limits,
                     ConnectionSet& set);

// The live connections of one server. Every member may be called from any
// thread; each connection acts on its own executor. The set also keeps each
// connection to its time limits.
class ConnectionSet {
public:
    ConnectionSet(boost::asio::any_io_executor ex, const ConnectionLimits& limits);
    ~ConnectionSet();
    ConnectionSet(const ConnectionSet&) = delete;
    ConnectionSet& operator=(const ConnectionSet&) = delete;

    // The first step of a stop: idle connections close now, the others after
    // the reply they are working on (which says "Connection: close").
    // Connections that join later start in this state.
    void finish();
    // The second step: requests still in their handlers are cancelled and
    // answered as the handler then decides (a model call gives its time-out
    // reply); requests still being read are cut.
    void cut();
    // The last step: every connection left is closed.
    void closeAll();
    // fn runs once, on a connection's executor (or at once on the caller's
    // thread), as soon as no connection is left after finish() was called.
    void whenEmpty(std::function<void()> fn);

    class Impl;

private:
    friend void startConnection(boost::asio::ip::tcp::socket, const RequestHandler&, ConnectionLimits,
                                ConnectionSet&);
    std::shared_ptr<Impl> impl_;
};

}  // namespace melvo
