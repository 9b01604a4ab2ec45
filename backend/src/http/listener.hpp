#pragma once
// Listening and serving: accepts connections on the address and runs one
// coroutine per connection on the io_context's threads, until the server is
// stopped or accepting fails for good.
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <chrono>
#include <memory>
#include <string_view>

#include "core/result.hpp"
#include "http/connection.hpp"

namespace melvo {

// Binds the address ("host:port", "[v6]:port" or ":port" for every
// interface); the error when that fails.
Result<boost::asio::ip::tcp::acceptor> listenOn(boost::asio::io_context& ioc, std::string_view address);

class Server {
public:
    // Serves the bound acceptor's connections with the handler. Failed
    // accepts that pass (out of descriptors) are logged and retried after a
    // short pause.
    Server(boost::asio::io_context& ioc, boost::asio::ip::tcp::acceptor acceptor, RequestHandler handler,
           ConnectionLimits limits = {});
    ~Server();
    Server(const Server&) = delete;
    Server& operator=(const Server&) = delete;

    // Runs the io_context on `threads` threads, the caller's included, until
    // a stop has ended (nothing) or accepting failed for good (the error).
    // Every thread has ended when it returns.
    Status run(unsigned threads);

    // Starts the orderly stop: no more connections are accepted, idle ones
    // are closed, and requests in progress get up to `grace` to finish (their
    // replies end their connections). Then requests still in their handlers
    // are cancelled and answered as the handler decides, reads and transfers
    // still going are cut, and a second later whatever is left is closed.
    // Safe from any thread; later calls do nothing.
    void stop(std::chrono::milliseconds grace);

    class Impl;

private:
    std::shared_ptr<Impl> impl_;
};

// Raises the soft limit of open files to the hard limit.
void raiseOpenFileLimit();

}  // namespace melvo
