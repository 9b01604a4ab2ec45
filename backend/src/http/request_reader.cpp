#include "http/request_reader.hpp"

#include <algorithm>
#include <boost/asio/buffer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/http/error.hpp>
#include <boost/beast/http/read.hpp>
#include <cstdint>
#include <stdexcept>

#include "http/head_fold.hpp"
#include "http/tuple_token.hpp"

namespace melvo {

namespace asio = boost::asio;
namespace bhttp = boost::beast::http;

namespace {

// Body bytes a handler left unread that are still read and dropped to keep
// the connection; beyond this the connection is closed instead.
constexpr std::size_t drainLimit = 256 * 1024;
constexpr std::size_t readChunk = 16 * 1024;
// What a connection reads into at a time while waiting for a head: most heads
// fit, and a thousand connections waiting hold a quarter of the memory that
// full-sized chunks would.
constexpr std::size_t headRead = 4 * 1024;

}  // namespace

RequestReader::RequestReader(asio::ip::tcp::socket& socket, ConnectionDeadline& deadline, ArrivingMeter& arriving,
                             const ConnectionLimits& limits)
    : socket_(socket),
      deadline_(deadline),
      arriving_(arriving),
      limits_(limits),
      buffer_(limits.headerLimit + readChunk) {}

void RequestReader::done() {
    arriving_.hold(0);
    if (buffer_.capacity() > 2 * headRead && buffer_.size() <= headRead) buffer_.shrink_to_fit();
}

asio::awaitable<bool> RequestReader::awaitStart(Clock::time_point until, bool onlyPending) {
    if (buffer_.size() > 0) co_return true;
    if (onlyPending) {
        boost::system::error_code ec;
        if (socket_.available(ec) == 0 || ec) co_return false;
    }
    deadline_.set(until);
    waitingForStart_ = true;
    auto [ec, n] = co_await socket_.async_read_some(buffer_.prepare(headRead), tuple);
    waitingForStart_ = false;
    buffer_.commit(n);
    co_return !ec && n > 0;
}

boost::system::error_code RequestReader::parseHead() {
    boost::system::error_code ec;
    if (buffer_.size() == 0) return bhttp::error::need_more;
    try {
        const std::size_t used = parser_->put(buffer_.data(), ec);
        // The head is whole in the buffer once the parser takes it.
        if (!ec && parser_->is_header_done() &&
            http::foldsALine(std::string_view(static_cast<const char*>(buffer_.data().data()), used)))
            ec = bhttp::error::bad_value;
        buffer_.consume(used);
    } catch (const std::length_error&) {
        // A single field longer than the parser's fields can hold (64 KiB),
        // though the head as a whole is within its limit.
        return bhttp::error::header_limit;
    }
    if (!ec && !parser_->is_header_done()) ec = bhttp::error::need_more;
    return ec;
}

asio::awaitable<boost::system::error_code> RequestReader::readHead(Clock::time_point until) {
    parser_.emplace();
    bodyFailed_ = false;
    bodyTimedOut_ = false;
    expectContinue_ = false;
    parser_->header_limit(limits_.headerLimit);
    parser_->body_limit(boost::none);
    arriving_.begin();
    // A request sent whole in one piece needs no further wait.
    boost::system::error_code ec = parseHead();
    if (ec == bhttp::error::need_more) {
        deadline_.set(until);
        for (;;) {
            const std::size_t room = std::min(headRead, buffer_.max_size() - buffer_.size());
            if (room == 0) {
                ec = bhttp::error::header_limit;
                break;
            }
            auto [readEc, n] = co_await socket_.async_read_some(buffer_.prepare(room), tuple);
            buffer_.commit(n);
            arriving_.hold(buffer_.capacity());
            if (readEc == asio::error::eof) {
                ec = parser_->got_some() ? bhttp::error::partial_message : bhttp::error::end_of_stream;
                break;
            }
            if (readEc) {
                ec = readEc;
                break;
            }
            ec = parseHead();
            if (ec != bhttp::error::need_more) break;
        }
        deadline_.clear();
    }
    headEnd_ = Clock::now();
    co_return ec;
}

RequestReader::Clock::time_point RequestReader::bodyDeadline() const {
    return std::min(Clock::now() + limits_.bodyIdleTimeout, headEnd_ + limits_.bodyTimeout);
}

asio::awaitable<std::string> RequestReader::readBody(std::size_t max, const CancelToken& cancel) {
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
        arriving_.hold(buffer_.capacity() + out.capacity());
        parser_->get().body().data = out.data() + had;
        parser_->get().body().size = want;
        readingBody_ = true;
        // One read at a time: every arrival moves the idle deadline on.
        deadline_.set(bodyDeadline());
        auto [ec, n] = co_await bhttp::async_read_some(socket_, buffer_, *parser_, tuple);
        (void)n;
        readingBody_ = false;
        const bool timedOut = deadline_.passed();
        deadline_.clear();
        out.resize(had + want - parser_->get().body().size);
        if (!ec || ec == bhttp::error::need_buffer) continue;
        bodyFailed_ = true;
        bodyTimedOut_ = timedOut;
        if (timedOut) cancel->cancel();
        break;
    }
    // What was read is the handler's now.
    arriving_.hold(buffer_.capacity());
    co_return out;
}

asio::awaitable<bool> RequestReader::drainBody() {
    if (bodyFailed_) co_return false;
    std::size_t dropped = 0;
    char chunk[readChunk];
    while (!parser_->is_done()) {
        if (dropped > drainLimit) co_return false;
        parser_->get().body().data = chunk;
        parser_->get().body().size = sizeof chunk;
        deadline_.set(bodyDeadline());
        auto [ec, n] = co_await bhttp::async_read_some(socket_, buffer_, *parser_, tuple);
        (void)n;
        const bool timedOut = deadline_.passed();
        deadline_.clear();
        dropped += sizeof chunk - parser_->get().body().size;
        if (ec && ec != bhttp::error::need_buffer) {
            bodyTimedOut_ = timedOut;
            co_return false;
        }
    }
    co_return true;
}

}  // namespace melvo
