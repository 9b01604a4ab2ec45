#include "http/listener.hpp"

#include <sys/resource.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ip/v6_only.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <thread>
#include <vector>

#include "core/log.hpp"
#include "core/url.hpp"
#include "http/connection.hpp"
#include "http/tuple_token.hpp"

namespace melvo {

namespace asio = boost::asio;
using asio::ip::tcp;

namespace {

// Accept failures that pass (the process or system ran out of descriptors or
// memory for a moment, or the client gave up during the handshake).
bool isTemporary(const boost::system::error_code& ec) {
    return ec == asio::error::no_descriptors || ec == asio::error::no_buffer_space || ec == asio::error::no_memory ||
           ec == asio::error::connection_aborted || ec == asio::error::interrupted ||
           ec == boost::system::errc::too_many_files_open_in_system ||
           ec == boost::system::errc::protocol_error || ec == boost::system::errc::operation_not_permitted;
}

}  // namespace

Result<tcp::acceptor> listenOn(asio::io_context& ioc, std::string_view address) {
    auto parts = splitHostPort(address);
    if (!parts) return Error{"listen tcp " + std::string(address) + ": " + parts.error().text};
    boost::system::error_code ec;
    tcp::resolver resolver(ioc);
    std::vector<tcp::endpoint> endpoints;
    if (parts->host.empty()) {
        // No host: every interface, IPv6 and IPv4 together where possible.
        auto any = resolver.resolve(tcp::v6(), "::", parts->port, tcp::resolver::passive | tcp::resolver::numeric_host,
                                    ec);
        if (!ec) {
            for (const auto& e : any) endpoints.push_back(e.endpoint());
        }
        auto any4 = resolver.resolve(tcp::v4(), "0.0.0.0", parts->port,
                                     tcp::resolver::passive | tcp::resolver::numeric_host, ec);
        if (!ec) {
            for (const auto& e : any4) endpoints.push_back(e.endpoint());
        }
    } else {
        auto found = resolver.resolve(parts->host, parts->port, tcp::resolver::passive, ec);
        if (!ec) {
            for (const auto& e : found) endpoints.push_back(e.endpoint());
        }
    }
    if (endpoints.empty()) {
        return Error{"listen tcp " + std::string(address) + ": " + (ec ? ec.message() : std::string("无法解析地址"))};
    }
    std::string lastError;
    for (const auto& ep : endpoints) {
        tcp::acceptor acceptor(ioc);
        acceptor.open(ep.protocol(), ec);
        if (ec) {
            lastError = ec.message();
            continue;
        }
        acceptor.set_option(tcp::acceptor::reuse_address(true), ec);
        if (ep.address().is_v6() && parts->host.empty()) acceptor.set_option(asio::ip::v6_only(false), ec);
        acceptor.bind(ep, ec);
        if (ec) {
            lastError = "bind: " + ec.message();
            continue;
        }
        acceptor.listen(asio::socket_base::max_listen_connections, ec);
        if (ec) {
            lastError = "listen: " + ec.message();
            continue;
        }
        return acceptor;
    }
    return Error{"listen tcp " + std::string(address) + ": " + lastError};
}

// A loop whose services can be shut down apart from its destruction.
class EventLoops::Loop : public asio::io_context {
public:
    using io_context::io_context;
    using io_context::shutdown;
};

EventLoops::EventLoops(unsigned count) {
    for (unsigned i = 0; i < std::max(1u, count); ++i) {
        // One thread per loop: the hint lets Asio skip what only several
        // threads on one loop would need.
        loops_.push_back(std::make_unique<Loop>(1));
        guards_.emplace_back(asio::make_work_guard(*loops_.back()));
    }
}

// What is still queued on a loop (a connection's frame, an accept) may hold
// sockets and timers of the other loops, and the connection set that every
// loop shares lives on loop 0. So every loop drops its queued work first,
// while all of their services still exist, and only then is any destroyed.
EventLoops::~EventLoops() {
    guards_.clear();
    for (auto& loop : loops_) loop->shutdown();
}

asio::io_context& EventLoops::operator[](std::size_t i) { return *loops_[i]; }

void EventLoops::run() {
    std::vector<std::thread> others;
    for (std::size_t i = 1; i < loops_.size(); ++i) others.emplace_back([this, i] { loops_[i]->run(); });
    loops_[0]->run();
    for (auto& t : others) t.join();
}

void EventLoops::stop() {
    for (auto& loop : loops_) loop->stop();
}

class Server::Impl : public std::enable_shared_from_this<Server::Impl> {
public:
    Impl(EventLoops& loops, tcp::acceptor acceptor, RequestHandler handler, ConnectionLimits limits)
        : loops_(loops),
          home_(loops[0].get_executor()),
          acceptor_(std::move(acceptor)),
          handler_(std::move(handler)),
          limits_(limits),
          connections_(home_, limits),
          pause_(home_),
          stepTimer_(home_) {}

    Result<void> run() {
        auto self = shared_from_this();
        asio::co_spawn(home_, acceptLoop(), [self](std::exception_ptr e, Result<void> accepted) {
            if (e) accepted = Error{"accept loop failed"};
            if (!accepted.ok()) {
                self->outcome_ = std::move(accepted);
                self->loops_.stop();
                return;
            }
            // Accepting ended with the stop: the stop ends once the last
            // connection has.
            self->connections_.whenEmpty([self] { asio::post(self->home_, [self] { self->stopped(); }); });
        });
        loops_.run();
        return outcome_;
    }

    void stop(std::chrono::milliseconds grace) {
        asio::post(home_, [self = shared_from_this(), grace] { self->beginStop(grace); });
    }

private:
    asio::awaitable<Result<void>> acceptLoop() {
        auto pause = std::chrono::milliseconds(5);
        std::size_t next = 0;
        for (;;) {
            // The socket belongs to its loop from the start; only the start
            // of its coroutine crosses over.
            auto& loop = loops_[next];
            auto [ec, socket] = co_await acceptor_.async_accept(loop, tuple);
            // A connection accepted as the stop began still has its request
            // (if already sent) answered.
            if (!ec) {
                startConnection(std::move(socket), handler_, limits_, connections_);
                next = (next + 1) % loops_.size();
            }
            if (stopping_) co_return Result<void>{};
            if (!ec) {
                pause = std::chrono::milliseconds(5);
                continue;
            }
            if (!isTemporary(ec)) co_return Error{"accept: " + ec.message()};
            logf("接受连接失败: %v；%d 毫秒后重试", ec, static_cast<long long>(pause.count()));
            pause_.expires_after(pause);
            co_await pause_.async_wait(tuple);
            if (stopping_) co_return Result<void>{};
            pause = std::min(pause * 2, std::chrono::milliseconds(1000));
        }
    }

    void beginStop(std::chrono::milliseconds grace) {
        if (stopping_) return;
        stopping_ = true;
        boost::system::error_code ec;
        acceptor_.close(ec);
        pause_.cancel();
        connections_.finish();
        auto self = shared_from_this();
        stepTimer_.expires_after(grace);
        stepTimer_.async_wait([self](boost::system::error_code ec) {
            if (ec || self->done_) return;
            self->connections_.cut();
            // What is still there a second later (a client that does not
            // read its reply) is closed.
            self->stepTimer_.expires_after(std::chrono::seconds(1));
            self->stepTimer_.async_wait([self](boost::system::error_code ec) {
                if (!ec && !self->done_) self->connections_.closeAll();
            });
        });
    }

    void stopped() {
        done_ = true;
        stepTimer_.cancel();
        loops_.stop();
    }

    EventLoops& loops_;
    // The server's own state lives on loop 0.
    asio::io_context::executor_type home_;
    tcp::acceptor acceptor_;
    RequestHandler handler_;
    ConnectionLimits limits_;
    ConnectionSet connections_;
    asio::steady_timer pause_;
    asio::steady_timer stepTimer_;
    // On loop 0, or read after every loop has ended.
    Result<void> outcome_;
    bool stopping_ = false;
    bool done_ = false;
};

Server::Server(EventLoops& loops, tcp::acceptor acceptor, RequestHandler handler, ConnectionLimits limits)
    : impl_(std::make_shared<Impl>(loops, std::move(acceptor), std::move(handler), limits)) {}

Server::~Server() = default;

Result<void> Server::run() { return impl_->run(); }

void Server::stop(std::chrono::milliseconds grace) { impl_->stop(grace); }

void raiseOpenFileLimit() {
    rlimit lim{};
    if (getrlimit(RLIMIT_NOFILE, &lim) == 0 && lim.rlim_cur < lim.rlim_max) {
        lim.rlim_cur = lim.rlim_max;
        setrlimit(RLIMIT_NOFILE, &lim);
    }
}

}  // namespace melvo
