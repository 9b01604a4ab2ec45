#include "http/connection.hpp"

#include <sys/sendfile.h>
#include <sys/socket.h>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/buffer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http/buffer_body.hpp>
#include <boost/beast/http/error.hpp>
#include <boost/beast/http/parser.hpp>
#include <boost/beast/http/read.hpp>
#include <boost/beast/http/status.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <cerrno>
#include <charconv>
#include <chrono>
#include <ctime>
#include <algorithm>
#include <atomic>
#include <exception>
#include <mutex>
#include <unordered_map>

#include "core/log.hpp"
#include "core/text.hpp"
#include "http/http_dates.hpp"
#include "http/reply_head.hpp"
#include "http/request_target.hpp"

namespace melvo {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace bhttp = boost::beast::http;
using asio::ip::tcp;

namespace {

// Body bytes a handler left unread that are still read and dropped to keep
// the connection; beyond this the connection is closed instead.
constexpr std::size_t drainLimit = 256 * 1024;
constexpr std::size_t readChunk = 16 * 1024;
// What a connection reads into at a time while waiting for a head: most heads
// fit, and a thousand connections waiting hold a quarter of the memory that
// full-sized chunks would.
constexpr std::size_t headRead = 4 * 1024;

constexpr auto tuple = asio::as_tuple(asio::use_awaitable);

using Clock = std::chrono::steady_clock;
constexpr Clock::rep noDeadline = Clock::duration::max().count();

// How often the set looks for connections past their deadline: an eighth of
// the shortest limit, so a limit is kept to within an eighth of itself.
std::chrono::milliseconds sweepInterval(const ConnectionLimits& l) {
    const auto shortest = std::min({l.headerTimeout, l.idleTimeout, l.bodyIdleTimeout, l.bodyTimeout});
    return std::clamp(shortest / 8, std::chrono::milliseconds(10), std::chrono::milliseconds(1000));
}

// Watches an otherwise idle socket while a handler works: when the client
// closes its side (or resets), the request's cancel token fires.
class DisconnectWatch : public std::enable_shared_from_this<DisconnectWatch> {
public:
    DisconnectWatch(tcp::socket& socket, CancelToken token) : socket_(socket), token_(std::move(token)) {}

    void start() {
        socket_.async_wait(tcp::socket::wait_read, [self = shared_from_this()](boost::system::error_code ec) {
            self->onReadable(ec);
        });
    }
    void stop() {
        stopped_ = true;
        if (waiting_) {
            boost::system::error_code ignored;
            socket_.cancel(ignored);
        }
    }
    // The client closed or reset its side while the request was handled.
    bool clientGone() const { return gone_; }

private:
    void onReadable(boost::system::error_code ec) {
        waiting_ = false;
        if (stopped_ || ec == asio::error::operation_aborted) return;
        if (ec) {
            leave();
            return;
        }
        char byte;
        const ssize_t n = ::recv(socket_.native_handle(), &byte, 1, MSG_PEEK | MSG_DONTWAIT);
        if (n == 0 || (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR)) {
            leave();
            return;
        }
        if (n < 0) {  // spurious wake-up
            waiting_ = true;
            start();
        }
        // n > 0: the next request is already arriving; it is read after this reply.
    }

    void leave() {
        gone_ = true;
        token_->cancel();
    }

    tcp::socket& socket_;
    CancelToken token_;
    bool waiting_ = true;
    bool stopped_ = false;
    bool gone_ = false;
};

}  // namespace

// How far a server's stop has come; connections act on each step once.
enum class StopPhase { serving, finishing, cutting, closing };

class ConnectionSet::Impl : public std::enable_shared_from_this<ConnectionSet::Impl> {
public:
    Impl(asio::any_io_executor ex, std::chrono::milliseconds sweepEvery)
        : sweepTimer_(asio::make_strand(ex)), sweepEvery_(sweepEvery) {}

    // Connections past their deadline have their reads and writes cancelled;
    // each deadline is a plain value the connection sets, so no timer is
    // touched per request.
    void startSweep() {
        sweepTimer_.expires_after(sweepEvery_);
        sweepTimer_.async_wait([weak = weak_from_this()](boost::system::error_code ec) {
            auto self = weak.lock();
            if (ec || !self) return;
            self->sweep();
            self->startSweep();
        });
    }

    void stopSweep() { sweepTimer_.cancel(); }

    void sweep();

    // Registers the connection; gives the phase it starts in.
    StopPhase add(const std::shared_ptr<Connection>& c) {
        std::lock_guard lock(mu_);
        live_.emplace(c.get(), c);
        return phase_;
    }

    void remove(Connection* c) {
        std::function<void()> done;
        {
            std::lock_guard lock(mu_);
            live_.erase(c);
            if (live_.empty() && phase_ != StopPhase::serving) done = std::exchange(onEmpty_, nullptr);
        }
        if (done) done();
    }

    void advance(StopPhase phase);

    void whenEmpty(std::function<void()> fn) {
        {
            std::lock_guard lock(mu_);
            if (!live_.empty() || phase_ == StopPhase::serving) {
                onEmpty_ = std::move(fn);
                return;
            }
        }
        fn();
    }

private:
    asio::steady_timer sweepTimer_;
    std::chrono::milliseconds sweepEvery_;
    std::mutex mu_;
    StopPhase phase_ = StopPhase::serving;
    std::unordered_map<Connection*, std::weak_ptr<Connection>> live_;
    std::function<void()> onEmpty_;
};

class Connection : public std::enable_shared_from_this<Connection> {
public:
    Connection(tcp::socket socket, const RequestHandler& handler, ConnectionLimits limits,
               std::shared_ptr<ConnectionSet::Impl> set)
        : socket_(std::move(socket)),
          handler_(handler),
          limits_(limits),
          set_(std::move(set)),
          buffer_(limits.headerLimit + readChunk) {}

    ~Connection() { set_->remove(this); }

    asio::any_io_executor executor() { return socket_.get_executor(); }

    bool pastDeadline(Clock::rep now) const { return deadline_.load(std::memory_order_relaxed) <= now; }

    // The sweep found the deadline passed; it may have moved on since.
    void expire() {
        if (!pastDeadline(Clock::now().time_since_epoch().count())) return;
        timedOut_ = true;
        cancelIo();
    }

    // Acts on a step of the server's stop; runs on the connection's executor.
    void enter(StopPhase phase) {
        if (phase >= StopPhase::finishing) {
            stopping_ = true;
            if (idle_) cancelIo();
        }
        if (phase >= StopPhase::cutting && !cut_) {
            cut_ = true;
            if (handling_) {
                // The handler still answers (a model call with its time-out
                // reply); a body still arriving is cut.
                if (cancel_) cancel_->cancel();
                if (readingBody_) cancelIo();
            } else {
                cancelIo();
            }
        }
        if (phase >= StopPhase::closing) {
            boost::system::error_code ec;
            socket_.close(ec);
        }
    }

    // The coroutine owns its connection.
    static asio::awaitable<void> runOwned(std::shared_ptr<Connection> self) { co_await self->run(); }

    asio::awaitable<void> run() {
        boost::system::error_code ec;
        socket_.set_option(tcp::no_delay(true), ec);
        auto ep = socket_.remote_endpoint(ec);
        if (!ec) peer_ = ep.address();
        // A new connection has the header time-out from its start; later
        // requests from their first byte.
        headerDeadline_ = Clock::now() + limits_.headerTimeout;
        bool first = true;
        for (;;) {
            if (!co_await awaitRequestStart(first)) break;
            first = false;
            if (!co_await serveOne()) break;
        }
        setDeadline(Clock::time_point::max());
        socket_.shutdown(tcp::socket::shutdown_send, ec);
        socket_.close(ec);
    }

private:
    void cancelIo() {
        // Also ends a disconnect watch; the request is not cancelled by it.
        boost::system::error_code ec;
        socket_.cancel(ec);
    }

    void setDeadline(Clock::time_point t) {
        timedOut_ = false;
        deadline_.store(t == Clock::time_point::max() ? noDeadline : t.time_since_epoch().count(),
                        std::memory_order_relaxed);
    }

    // A body must keep arriving, and be whole in time.
    Clock::time_point bodyDeadline() const {
        return std::min(Clock::now() + limits_.bodyIdleTimeout, headEnd_ + limits_.bodyTimeout);
    }

    // Waits for the first byte of a request: up to the header time-out on a
    // new connection, the idle time-out between requests. Once the server
    // stops, only a request already sent is still read.
    asio::awaitable<bool> awaitRequestStart(bool first) {
        if (cut_) co_return false;
        if (buffer_.size() == 0) {
            if (stopping_) {
                boost::system::error_code ec;
                if (socket_.available(ec) == 0 || ec) co_return false;
            }
            setDeadline(first ? headerDeadline_ : Clock::now() + limits_.idleTimeout);
            idle_ = true;
            auto [ec, n] = co_await socket_.async_read_some(buffer_.prepare(headRead), tuple);
            idle_ = false;
            buffer_.commit(n);
            if (ec || n == 0) co_return false;
        }
        if (!first) headerDeadline_ = Clock::now() + limits_.headerTimeout;
        co_return true;
    }

    asio::awaitable<bool> serveOne() {
        parser_.emplace();
        bodyFailed_ = false;
        bodyTimedOut_ = false;
        parser_->header_limit(limits_.headerLimit);
        parser_->body_limit(boost::none);
        boost::system::error_code ec = parseHead();
        if (ec == bhttp::error::need_more) {
            setDeadline(headerDeadline_);
            ec = co_await readHead();
            setDeadline(Clock::time_point::max());
        }
        if (ec) {
            if (ec == bhttp::error::header_limit) {
                co_await sendError(431, "431 Request Header Fields Too Large");
            } else if (ec != bhttp::error::end_of_stream && ec != asio::error::eof &&
                       ec != asio::error::connection_reset && ec != asio::error::operation_aborted) {
                co_await sendError(400, "400 Bad Request");
            }
            co_return false;
        }
        headEnd_ = Clock::now();

        auto& header = parser_->get();
        const bool http10 = header.version() < 11;
        bool keepAlive = parser_->keep_alive();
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
        expectContinue_ = !http10 && req.headers.get("Expect").has_value() &&
                          asciiIEquals(*req.headers.get("Expect"), "100-continue");
        watch_.reset();
        // Only writes can start long work (a model call); reads are answered
        // at once and need no watch on the client.
        watchForDisconnect_ = req.method != "GET" && req.method != "HEAD";
        auto cancel = req.cancel;
        cancel_ = cancel;
        // Only `this`: small enough for std::function to hold without an allocation.
        if (!req.readBody) req.readBody = [this](std::size_t max) { return readBody(max, cancel_); };
        if (parser_->is_done()) startWatch(cancel);

        const bool head = req.method == "HEAD";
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
        if (cut_ && bodyFailed_) co_return false;

        // Body bytes the handler did not want: drop a little, else close.
        if (keepAlive && !cut_ && !bodyTimedOut_ && !parser_->is_done() && !co_await drainBody()) keepAlive = false;
        if (bodyTimedOut_) {
            // Whatever the handler made of a body that stopped coming, the
            // exchange ends here.
            co_await sendError(408, "408 Request Timeout");
            co_return false;
        }
        if (!parser_->is_done()) keepAlive = false;
        if (res.close || stopping_) keepAlive = false;

        const bool written = co_await writeResponse(res, keepAlive, http10, head);
        co_return written && keepAlive && !stopping_;
    }

    // Parses the head from what the buffer holds; need_more when it is not
    // whole yet. A request sent whole in one piece needs no further wait.
    boost::system::error_code parseHead() {
        boost::system::error_code ec;
        if (buffer_.size() == 0) return bhttp::error::need_more;
        buffer_.consume(parser_->put(buffer_.data(), ec));
        if (!ec && !parser_->is_header_done()) ec = bhttp::error::need_more;
        return ec;
    }

    // Reads until the head is whole, within the header time-out.
    asio::awaitable<boost::system::error_code> readHead() {
        for (;;) {
            const std::size_t room = std::min(headRead, buffer_.max_size() - buffer_.size());
            if (room == 0) co_return bhttp::error::header_limit;
            auto [ec, n] = co_await socket_.async_read_some(buffer_.prepare(room), tuple);
            buffer_.commit(n);
            if (ec == asio::error::eof) {
                co_return parser_->got_some() ? bhttp::error::partial_message : bhttp::error::end_of_stream;
            }
            if (ec) co_return ec;
            ec = parseHead();
            if (ec != bhttp::error::need_more) co_return ec;
        }
    }

    void startWatch(const CancelToken& cancel) {
        if (watch_ || !watchForDisconnect_) return;
        watch_ = std::make_shared<DisconnectWatch>(socket_, cancel);
        watch_->start();
    }

    asio::awaitable<std::string> readBody(std::size_t max, CancelToken cancel) {
        std::string out;
        if (expectContinue_ && !parser_->is_done()) {
            expectContinue_ = false;
            static constexpr std::string_view cont = "HTTP/1.1 100 Continue\r\n\r\n";
            auto [ec, n] = co_await asio::async_write(socket_, asio::buffer(cont), tuple);
            (void)n;
            if (ec) co_return out;
        }
        // Read straight into the result: no chunk of the coroutine's own.
        while (!parser_->is_done() && out.size() < max) {
            if (cut_) {
                bodyFailed_ = true;
                break;
            }
            const std::size_t had = out.size();
            std::size_t want = std::min(readChunk, max - had);
            // A declared length sizes the string to the body, not to a chunk.
            if (const auto left = parser_->content_length_remaining()) {
                want = static_cast<std::size_t>(std::min<std::uint64_t>(want, std::max<std::uint64_t>(*left, 1)));
            }
            out.resize(had + want);
            parser_->get().body().data = out.data() + had;
            parser_->get().body().size = want;
            readingBody_ = true;
            // One read at a time: every arrival moves the idle deadline on.
            setDeadline(bodyDeadline());
            auto [ec, n] = co_await bhttp::async_read_some(socket_, buffer_, *parser_, tuple);
            (void)n;
            readingBody_ = false;
            const bool timedOut = timedOut_;
            setDeadline(Clock::time_point::max());
            out.resize(had + want - parser_->get().body().size);
            if (!ec || ec == bhttp::error::need_buffer) continue;
            bodyFailed_ = true;
            bodyTimedOut_ = timedOut;
            // The handler has no whole body; whatever it started ends.
            if (timedOut) cancel->cancel();
            break;
        }
        if (parser_->is_done()) startWatch(cancel);
        co_return out;
    }

    asio::awaitable<bool> drainBody() {
        if (bodyFailed_) co_return false;
        std::size_t dropped = 0;
        char chunk[readChunk];
        while (!parser_->is_done()) {
            if (dropped > drainLimit) co_return false;
            parser_->get().body().data = chunk;
            parser_->get().body().size = sizeof chunk;
            setDeadline(bodyDeadline());
            auto [ec, n] = co_await bhttp::async_read_some(socket_, buffer_, *parser_, tuple);
            (void)n;
            const bool timedOut = timedOut_;
            setDeadline(Clock::time_point::max());
            dropped += sizeof chunk - parser_->get().body().size;
            if (ec && ec != bhttp::error::need_buffer) {
                bodyTimedOut_ = timedOut;
                co_return false;
            }
        }
        co_return true;
    }

    asio::awaitable<void> sendError(int status, std::string_view text) {
        auto res = http::plainTextError(status, text);
        co_await writeResponse(res, false, false, false);
    }

    asio::awaitable<bool> writeResponse(const http::Response& res, bool keepAlive, bool http10, bool head) {
        writeHead(head_, res, keepAlive, http10);
        auto& socket = socket_;
        if (head || bodyForbidden(res.status)) co_return co_await sendAll(head_, 0);
        if (!res.file) {
            std::array<asio::const_buffer, 2> bufs{asio::buffer(head_), asio::buffer(res.bodyText())};
            auto [ec, n] = co_await asio::async_write(socket, bufs, tuple);
            (void)n;
            co_return !ec;
        }
        // Streamed file: text pieces are gathered with the header, file ranges
        // go straight from the page cache to the socket. MSG_MORE lets the
        // header share a packet with the start of the file.
        std::string& pending = head_;
        for (const auto& piece : res.pieces) {
            if (const auto* text = std::get_if<std::string>(&piece)) {
                pending += *text;
                continue;
            }
            if (!pending.empty()) {
                if (!co_await sendAll(pending, MSG_MORE)) co_return false;
                pending.clear();
            }
            if (!co_await sendFileRange(res.file->fd(), std::get<http::FileRange>(piece))) co_return false;
        }
        if (!pending.empty() && !co_await sendAll(pending, 0)) co_return false;
        co_return true;
    }

    asio::awaitable<bool> sendAll(std::string_view data, int flags) {
        auto& socket = socket_;
        // Straight away first: the socket nearly always has room, and then
        // no wait is set up at all.
        while (!data.empty()) {
            const ssize_t sent = ::send(socket.native_handle(), data.data(), data.size(), flags | MSG_NOSIGNAL | MSG_DONTWAIT);
            if (sent > 0) {
                data.remove_prefix(static_cast<std::size_t>(sent));
                continue;
            }
            if (sent < 0 && errno == EINTR) continue;
            if (sent < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) break;
            co_return false;
        }
        while (!data.empty()) {
            auto [ec, n] = co_await socket.async_send(asio::buffer(data), flags, tuple);
            if (ec) co_return false;
            data.remove_prefix(n);
        }
        co_return true;
    }

    asio::awaitable<bool> sendFileRange(int fd, http::FileRange range) {
        auto& socket = socket_;
        if (!socket.native_non_blocking()) {
            boost::system::error_code ec;
            socket.native_non_blocking(true, ec);
            if (ec) co_return false;
        }
        off_t offset = static_cast<off_t>(range.offset);
        std::uint64_t left = range.length;
        while (left > 0) {
            const std::size_t count = static_cast<std::size_t>(std::min<std::uint64_t>(left, 1 << 20));
            const ssize_t sent = ::sendfile(socket.native_handle(), fd, &offset, count);
            if (sent > 0) {
                left -= static_cast<std::uint64_t>(sent);
                continue;
            }
            if (sent < 0 && errno == EINTR) continue;
            if (sent < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
                auto [ec] = co_await socket.async_wait(tcp::socket::wait_write, tuple);
                if (ec) co_return false;
                continue;
            }
            // The file shrank under us or the peer went away: the reply can no
            // longer match its Content-Length, so the connection must end.
            co_return false;
        }
        co_return true;
    }

    tcp::socket socket_;
    const RequestHandler& handler_;
    ConnectionLimits limits_;
    std::shared_ptr<ConnectionSet::Impl> set_;
    beast::flat_buffer buffer_;
    http::Request req_;  // the request being served
    std::string head_;   // of the reply being written
    std::optional<bhttp::request_parser<bhttp::buffer_body>> parser_;
    std::shared_ptr<DisconnectWatch> watch_;
    std::optional<asio::ip::address> peer_;
    bool expectContinue_ = false;
    bool watchForDisconnect_ = false;
    Clock::time_point headerDeadline_;
    Clock::time_point headEnd_;
    // When the sweep cancels what the connection waits for; read by the
    // sweep from its own thread.
    std::atomic<Clock::rep> deadline_{noDeadline};
    bool timedOut_ = false;  // the sweep found the deadline passed
    bool bodyFailed_ = false;
    bool bodyTimedOut_ = false;
    // Where the connection is, for a stop to act on.
    CancelToken cancel_;  // of the request being handled
    bool idle_ = false;   // waiting for a request to start
    bool handling_ = false;
    bool readingBody_ = false;
    bool stopping_ = false;  // no request after the current one
    bool cut_ = false;       // the stop's grace time is over
};

void ConnectionSet::Impl::advance(StopPhase phase) {
    std::vector<std::shared_ptr<Connection>> reach;
    {
        std::lock_guard lock(mu_);
        if (phase <= phase_) return;
        phase_ = phase;
        reach.reserve(live_.size());
        for (auto& [ptr, weak] : live_) {
            if (auto c = weak.lock()) reach.push_back(std::move(c));
        }
    }
    for (auto& c : reach) {
        asio::post(c->executor(), [c, phase] { c->enter(phase); });
    }
}

void ConnectionSet::Impl::sweep() {
    const Clock::rep now = Clock::now().time_since_epoch().count();
    std::vector<std::shared_ptr<Connection>> expired;
    {
        std::lock_guard lock(mu_);
        for (auto& [ptr, weak] : live_) {
            // A connection being destroyed waits for the lock in remove()
            // before any of its members go.
            if (!ptr->pastDeadline(now)) continue;
            if (auto c = weak.lock()) expired.push_back(std::move(c));
        }
    }
    for (auto& c : expired) asio::post(c->executor(), [c] { c->expire(); });
}

ConnectionSet::ConnectionSet(asio::any_io_executor ex, const ConnectionLimits& limits)
    : impl_(std::make_shared<Impl>(std::move(ex), sweepInterval(limits))) {
    impl_->startSweep();
}
ConnectionSet::~ConnectionSet() { impl_->stopSweep(); }

void ConnectionSet::finish() { impl_->advance(StopPhase::finishing); }
void ConnectionSet::cut() { impl_->advance(StopPhase::cutting); }
void ConnectionSet::closeAll() { impl_->advance(StopPhase::closing); }
void ConnectionSet::whenEmpty(std::function<void()> fn) { impl_->whenEmpty(std::move(fn)); }

void startConnection(tcp::socket socket, const RequestHandler& handler, ConnectionLimits limits, ConnectionSet& set) {
    auto ex = socket.get_executor();
    auto conn = std::make_shared<Connection>(std::move(socket), handler, limits, set.impl_);
    // Registered before it first runs, so that a stop never misses it; one
    // that joins a stop already under way starts in its state.
    const StopPhase phase = set.impl_->add(conn);
    if (phase != StopPhase::serving) conn->enter(phase);
    asio::co_spawn(ex, Connection::runOwned(std::move(conn)), asio::detached);
}

}  // namespace melvo
