#pragma once
// Listening and serving: accepts connections on the address and runs one
// coroutine per connection on a set of event loops, until the server is
// stopped or accepting fails for good.
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <chrono>
#include <memory>
#include <optional>
#include <string_view>
#include <vector>

#include "core/result.hpp"
#include "http/connection.hpp"

namespace melvo {

// Binds the address ("host:port", "[v6]:port" or ":port" for every
// interface); the error when that fails.
Result<boost::asio::ip::tcp::acceptor> listenOn(boost::asio::io_context& ioc, std::string_view address);

// The loops that serve: one io_context per thread. A connection lives on
// one loop from its accept to its end, and so does the work it starts (its
// handler, the model calls it makes), so nothing on a connection's way passes
// between threads.
class EventLoops {
public:
    explicit EventLoops(unsigned count);
    ~EventLoops();
    EventLoops(const EventLoops&) = delete;
    EventLoops& operator=(const EventLoops&) = delete;

    std::size_t size() const { return loops_.size(); }
    boost::asio::io_context& operator[](std::size_t i);

    // Runs loop 0 on the caller's thread and every other loop on a thread of
    // its own, until stop(); every thread has ended when it returns.
    void run();
    // Safe from any thread.
    void stop();

private:
    using Guard = boost::asio::executor_work_guard<boost::asio::io_context::executor_type>;
    class Loop;
    std::vector<std::unique_ptr<Loop>> loops_;
    std::vector<std::optional<Guard>> guards_;  // loops without connections keep running
};

class Server {
public:
    // Serves the acceptor's connections (bound on loops[0]) with the handler,
    // handing each new connection to the next loop in turn. Failed accepts
    // that pass (out of descriptors) are logged and retried after a short
    // pause.
    Server(EventLoops& loops, boost::asio::ip::tcp::acceptor acceptor, RequestHandler handler,
           ConnectionLimits limits = {});
    ~Server();
    Server(const Server&) = delete;
    Server& operator=(const Server&) = delete;

    // Runs the loops until a stop has ended (nothing) or accepting failed for
    // good (the error). Every loop's thread has ended when it returns.
    Result<void> run();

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
