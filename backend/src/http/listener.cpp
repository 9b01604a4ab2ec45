#include "http/listener.hpp"

#include <sys/resource.h>

#include <boost/asio/as_tuple.hpp>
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

namespace {

asio::awaitable<Error> acceptLoop(tcp::acceptor& acceptor, const RequestHandler& handler, ConnectionLimits limits) {
    auto tuple = asio::as_tuple(asio::use_awaitable);
    auto& ioc = static_cast<asio::io_context&>(acceptor.get_executor().context());
    auto pause = std::chrono::milliseconds(5);
    for (;;) {
        auto [ec, socket] = co_await acceptor.async_accept(asio::make_strand(ioc), tuple);
        if (!ec) {
            pause = std::chrono::milliseconds(5);
            asio::co_spawn(socket.get_executor(), runConnection(std::move(socket), handler, limits), asio::detached);
            continue;
        }
        if (!isTemporary(ec)) co_return Error{"accept: " + ec.message()};
        logf("接受连接失败: %v；%d 毫秒后重试", ec, static_cast<long long>(pause.count()));
        asio::steady_timer timer(acceptor.get_executor(), pause);
        co_await timer.async_wait(tuple);
        pause = std::min(pause * 2, std::chrono::milliseconds(1000));
    }
}

}  // namespace

void raiseOpenFileLimit() {
    rlimit lim{};
    if (getrlimit(RLIMIT_NOFILE, &lim) == 0 && lim.rlim_cur < lim.rlim_max) {
        lim.rlim_cur = lim.rlim_max;
        setrlimit(RLIMIT_NOFILE, &lim);
    }
}

Error serve(asio::io_context& ioc, tcp::acceptor& acceptor, RequestHandler handler, unsigned threads,
            ConnectionLimits limits) {
    std::optional<Error> failure;
    asio::co_spawn(ioc, acceptLoop(acceptor, handler, limits), [&](std::exception_ptr e, Error err) {
        failure = e ? Error{"accept loop failed"} : std::move(err);
        ioc.stop();
    });
    // The other threads are never joined: when serving ends the process ends.
    for (unsigned i = 1; i < threads; ++i) std::thread([&ioc] { ioc.run(); }).detach();
    ioc.run();
    return failure.value_or(Error{"服务意外停止"});
}

}  // namespace melvo
