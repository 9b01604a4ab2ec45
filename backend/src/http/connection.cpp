#include "http/connection.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/beast/http/error.hpp>
#include <exception>
#include <memory>

#include "core/log.hpp"
#include "core/text.hpp"
#include "http/disconnect_watch.hpp"
#include "http/reply_writer.hpp"
#include "http/request_reader.hpp"
#include "http/request_target.hpp"

namespace melvo {

namespace asio = boost::asio;
namespace bhttp = boost::beast::http;
using asio::ip::tcp;

namespace {

using Clock = std::chrono::steady_clock;

constexpr std::chrono::milliseconds lastReplyStall{1000};

class Connection final : public LiveConnection, public std::enable_shared_from_this<Connection> {
public:
    Connection(tcp::socket socket, const RequestHandler& handler, ConnectionLimits limits)
        : socket_(std::move(socket)), handler_(handler), limits_(limits), reader_(socket_, deadline_, arriving_, limits_) {}

    void join(ConnectionSet::Membership membership) { membership_ = std::move(membership); }

    void refuse() {
        boost::system::error_code ec;
        socket_.close(ec);
    }

    asio::any_io_executor executor() override { return socket_.get_executor(); }

    void expire() override {
        if (!deadline_.pastAt(Clock::now().time_since_epoch().count())) return;  // moved on since the sweep
        deadline_.markPassed();
        cancelIo();
    }

    void shed() override {
        if (shed_) return;
        shed_ = true;
        cancelIo();
    }

    void enter(StopPhase phase) override {
        if (phase >= StopPhase::finishing) {
            stopping_ = true;
            if (reader_.waitingForStart()) cancelIo();
        }
        if (phase >= StopPhase::cutting && !cut_) {
            cut_ = true;
            reader_.cut();
            if (handling_) {
                // The handler still answers (a model call with its time-out
                // reply); a body still arriving is cut.
                if (cancel_) cancel_->cancel();
                if (reader_.readingBody()) cancelIo();
            } else {
                cancelIo();
            }
        }
        if (phase >= StopPhase::closing && !closing_) {
            closing_ = true;
            // A handler still at work (a save, which always completes) gives
            // its reply yet; the connection closes right after it.
            if (!handling_) {
                boost::system::error_code ec;
                socket_.close(ec);
            }
        }
    }

    // The coroutine owns its connection.
    static asio::awaitable<void> runOwned(std::shared_ptr<Connection> self) { co_await self->run(); }

private:
    asio::awaitable<void> run() {
        boost::system::error_code ec;
        socket_.set_option(tcp::no_delay(true), ec);
        auto ep = socket_.remote_endpoint(ec);
        if (!ec) peer_ = ep.address();
        // A new connection has the header time-out from its start; later
        // requests from their first byte.
        Clock::time_point headerDeadline = Clock::now() + limits_.headerTimeout;
        bool first = true;
        for (;;) {
            if (cut_) break;
            // Once the server stops, only a request already sent is still read.
            if (!co_await reader_.awaitStart(first ? headerDeadline : Clock::now() + limits_.idleTimeout, stopping_)) {
                break;
            }
            if (!first) headerDeadline = Clock::now() + limits_.headerTimeout;
            first = false;
            const bool again = co_await serveOne(headerDeadline);
            reader_.done();
            if (!again || shed_) break;
        }
        reader_.done();
        deadline_.clear();
        socket_.shutdown(tcp::socket::shutdown_send, ec);
        socket_.close(ec);
    }

    void cancelIo() {
        // Also ends a disconnect watch; the request is not cancelled by it.
        boost::system::error_code ec;
        socket_.cancel(ec);
    }

    asio::awaitable<bool> serveOne(Clock::time_point headerDeadline) {
        if (auto ec = co_await reader_.readHead(headerDeadline)) {
            if (ec == bhttp::error::header_limit) {
                co_await sendError(431, "431 Request Header Fields Too Large");
            } else if (ec != bhttp::error::end_of_stream && ec != asio::error::eof &&
                       ec != asio::error::connection_reset && ec != asio::error::operation_aborted) {
                co_await sendError(400, "400 Bad Request");
            }
            co_return false;
        }

        const auto& header = reader_.head();
        const bool http10 = header.version() < 11;
        bool keepAlive = reader_.keepAlive();
        auto target = parseRequestTarget(std::string_view(header.target().data(), header.target().size()));
        if (!target) {
            co_await sendError(400, "400 Bad Request");
            co_return false;
        }

        // One Request per connection, filled anew: its strings and header
        // list keep their room from one request to the next.
        http::Request& req = req_;
        req.method.assign(header.method_string().data(), header.method_string().size());
        req.target.assign(header.target().data(), header.target().size());
        req.path = std::move(target->path);
        req.query = std::move(target->query);
        req.headers.clear();
        req.cancel = makeCancelToken();
        for (const auto& field : header) {
            req.headers.add(std::string_view(field.name_string().data(), field.name_string().size()),
                            std::string_view(field.value().data(), field.value().size()));
        }
        req.peer = peer_;
        if (!http10) {
            const auto expect = req.headers.get("Expect");
            if (expect && asciiIEquals(*expect, "100-continue")) reader_.expectContinue();
        }
        watch_.reset();
        // Only writes can start long work (a model call); reads are answered
        // at once and need no watch on the client.
        watchForDisconnect_ = req.method != "GET" && req.method != "HEAD";
        cancel_ = req.cancel;
        // Only `this`: small enough for std::function to hold without an allocation.
        if (!req.readBody) req.readBody = [this](std::size_t max) { return readBody(max); };
        if (reader_.bodyDone()) startWatch();

        const bool headOnly = req.method == "HEAD";
        http::Response res;
        handling_ = true;
        try {
            res = co_await handler_(req);
        } catch (const std::exception& e) {
            logf("处理请求 %s %s 时出错: %s", req.method, req.path, e.what());
            res = http::plainTextError(500, "500 Internal Server Error");
            keepAlive = false;
        } catch (...) {
            logf("处理请求 %s %s 时出错", req.method, req.path);
            res = http::plainTextError(500, "500 Internal Server Error");
            keepAlive = false;
        }
        handling_ = false;
        cancel_.reset();
        if (watch_) watch_->stop();
        // No one is left to answer; and a body cut by the stop leaves the
        // handler's reply meaningless.
        if (watch_ && watch_->clientGone()) co_return false;
        if (watch_ && watch_->overflowed()) keepAlive = false;
        if ((cut_ || shed_) && reader_.bodyFailed()) co_return false;

        // Body bytes the handler did not want: drop a little, else close.
        if (keepAlive && !cut_ && !reader_.bodyTimedOut() && !reader_.bodyDone() && !co_await reader_.drainBody()) {
            keepAlive = false;
        }
        if (reader_.bodyTimedOut()) {
            // Whatever the handler made of a body that stopped coming, the
            // exchange ends here.
            co_await sendError(408, "408 Request Timeout");
            co_return false;
        }
        if (!reader_.bodyDone()) keepAlive = false;
        if (res.close || stopping_ || closing_) keepAlive = false;

        const bool written = co_await writeReply(socket_, head_, res, {keepAlive, http10, headOnly}, stallLimit());
        co_return written && keepAlive && !stopping_;
    }

    asio::awaitable<std::string> readBody(std::size_t max) {
        CancelToken cancel = cancel_;
        std::string body = co_await reader_.readBody(max, cancel);
        if (reader_.bodyDone()) startWatch();
        co_return body;
    }

    void startWatch() {
        if (watch_ || !watchForDisconnect_ || !cancel_) return;
        watch_ = std::make_shared<DisconnectWatch>(socket_, reader_.pending(), cancel_);
        watch_->start();
    }

    // Each wait of a write may last this long before the sweep ends it; once
    // everything is to close, a reply still going out gets a moment only.
    WriteStall stallLimit() {
        return {deadline_, closing_ ? std::min<std::chrono::milliseconds>(limits_.writeStallTimeout, lastReplyStall)
                                    : limits_.writeStallTimeout};
    }

    asio::awaitable<void> sendError(int status, std::string_view text) {
        auto res = http::plainTextError(status, text);
        co_await writeReply(socket_, head_, res, {}, stallLimit());
    }

    tcp::socket socket_;
    const RequestHandler& handler_;
    ConnectionLimits limits_;
    RequestReader reader_;
    http::Request req_;  // the request being served
    std::string head_;   // of the reply being written
    std::shared_ptr<DisconnectWatch> watch_;
    std::optional<asio::ip::address> peer_;
    bool watchForDisconnect_ = false;
    // Where the connection is, for a stop to act on.
    CancelToken cancel_;  // of the request being handled
    bool handling_ = false;
    bool stopping_ = false;  // no request after the current one
    bool cut_ = false;       // the stop's grace time is over
    bool closing_ = false;   // everything left is to close
    bool shed_ = false;      // closed to keep requests still arriving within their budget
    // Last, so it goes first: the set lets go of the connection before any
    // member the sweep might look at.
    ConnectionSet::Membership membership_;
};

}  // namespace

void startConnection(tcp::socket socket, const RequestHandler& handler, ConnectionLimits limits, ConnectionSet& set) {
    auto ex = socket.get_executor();
    auto conn = std::make_shared<Connection>(std::move(socket), handler, limits);
    auto membership = set.admit(conn);
    if (!membership) {
        // Full: closed at once, so the client sees the refusal instead of a
        // connection that never answers.
        conn->refuse();
        return;
    }
    conn->join(std::move(*membership));
    asio::co_spawn(ex, Connection::runOwned(std::move(conn)), asio::detached);
}

}  // namespace melvo
