#pragma once
// Reads the requests of one client connection: waits for a request to start,
// parses its head within the header time-out, and reads or drops its body
// while it keeps arriving in time. The connection's deadline is moved on as
// bytes come, and the set's sweep cancels a read that passes it.
#include <boost/asio/awaitable.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http/buffer_body.hpp>
#include <boost/beast/http/parser.hpp>
#include <chrono>
#include <optional>
#include <string>

#include "core/cancel.hpp"
#include "http/connection_set.hpp"

namespace melvo {

class RequestReader {
public:
    using Clock = std::chrono::steady_clock;
    using Head = boost::beast::http::request<boost::beast::http::buffer_body>;

    RequestReader(boost::asio::ip::tcp::socket& socket, ConnectionDeadline& deadline, ArrivingMeter& arriving,
                  const ConnectionLimits& limits);

    // Waits until `until` for the first byte of a request; false when the
    // connection ended, timed out, or (with onlyPending, for a server that
    // stops) no request is waiting already.
    boost::asio::awaitable<bool> awaitStart(Clock::time_point until, bool onlyPending);
    // True while awaitStart waits: a stop may close the connection then.
    bool waitingForStart() const { return waitingForStart_; }

    // Parses the next request's head, reading until `until` when it is not
    // whole yet. header_limit means the head does not fit (431).
    boost::asio::awaitable<boost::system::error_code> readHead(Clock::time_point until);
    const Head& head() const { return parser_->get(); }
    bool keepAlive() const { return parser_->keep_alive(); }
    bool bodyDone() const { return parser_->is_done(); }
    Clock::time_point headEnd() const { return headEnd_; }

    // The client asked to hear "100 Continue" before it sends the body.
    void expectContinue() { expectContinue_ = true; }

    // Up to `max` body bytes. A body that stops arriving in time fires
    // `cancel`, as the handler has no whole body to act on.
    boost::asio::awaitable<std::string> readBody(std::size_t max, const CancelToken& cancel);
    // Reads and drops what the handler left of the body, up to a small
    // limit; false when the connection cannot be kept.
    boost::asio::awaitable<bool> drainBody();
    bool readingBody() const { return readingBody_; }
    bool bodyFailed() const { return bodyFailed_; }
    bool bodyTimedOut() const { return bodyTimedOut_; }

    // Bytes read but not parsed yet; a disconnect watch adds what arrives
    // while a handler works.
    boost::beast::flat_buffer& pending() { return buffer_; }

    // The stop's grace time is over: a body still to come is not read.
    void cut() { cut_ = true; }
    // The request is over: nothing of it arrives any more, and a buffer
    // grown for a large head goes back to its usual size.
    void done();

private:
    boost::system::error_code parseHead();
    // A body must keep arriving, and be whole in time.
    Clock::time_point bodyDeadline() const;

    boost::asio::ip::tcp::socket& socket_;
    ConnectionDeadline& deadline_;
    ArrivingMeter& arriving_;
    const ConnectionLimits& limits_;
    boost::beast::flat_buffer buffer_;
    std::optional<boost::beast::http::request_parser<boost::beast::http::buffer_body>> parser_;
    Clock::time_point headEnd_;
    bool waitingForStart_ = false;
    bool expectContinue_ = false;
    bool readingBody_ = false;
    bool bodyFailed_ = false;
    bool bodyTimedOut_ = false;
    bool cut_ = false;
};

}  // namespace melvo
