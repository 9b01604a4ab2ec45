#include "http/reply_writer.hpp"

#include <sys/sendfile.h>
#include <sys/socket.h>
#include <sys/uio.h>

#include <algorithm>
#include <array>
#include <boost/asio/use_awaitable.hpp>
#include <cerrno>
#include <cstdint>
#include <span>

#include "http/reply_head.hpp"
#include "http/tuple_token.hpp"

namespace melvo {

namespace asio = boost::asio;
using asio::ip::tcp;

namespace {

// Waits until the socket takes more, within the stall limit.
asio::awaitable<bool> awaitRoom(tcp::socket& socket, const WriteStall& stall) {
    stall.deadline.set(std::chrono::steady_clock::now() + stall.limit);
    auto [ec] = co_await socket.async_wait(tcp::socket::wait_write, tuple);
    stall.deadline.clear();
    co_return !ec;
}

// Sends every byte of the pieces. Straight away first: the socket nearly
// always has room, and then no wait is set up at all.
asio::awaitable<bool> sendAll(tcp::socket& socket, std::span<iovec> pieces, int flags, const WriteStall& stall) {
    while (!pieces.empty() && pieces.front().iov_len == 0) pieces = pieces.subspan(1);
    while (!pieces.empty()) {
        msghdr msg{};
        msg.msg_iov = pieces.data();
        msg.msg_iovlen = pieces.size();
        const ssize_t sent = ::sendmsg(socket.native_handle(), &msg, flags | MSG_NOSIGNAL | MSG_DONTWAIT);
        if (sent < 0) {
            if (errno == EINTR) continue;
            if (errno != EAGAIN && errno != EWOULDBLOCK) co_return false;
            if (!co_await awaitRoom(socket, stall)) co_return false;
            continue;
        }
        auto left = static_cast<std::size_t>(sent);
        while (!pieces.empty() && left >= pieces.front().iov_len) {
            left -= pieces.front().iov_len;
            pieces = pieces.subspan(1);
        }
        if (left > 0) {
            pieces.front().iov_base = static_cast<char*>(pieces.front().iov_base) + left;
            pieces.front().iov_len -= left;
        }
    }
    co_return true;
}

asio::awaitable<bool> sendText(tcp::socket& socket, std::string_view text, int flags, const WriteStall& stall) {
    std::array<iovec, 1> piece{iovec{const_cast<char*>(text.data()), text.size()}};
    co_return co_await sendAll(socket, piece, flags, stall);
}

asio::awaitable<bool> sendFileRange(tcp::socket& socket, int fd, http::FileRange range, const WriteStall& stall) {
    // sendfile takes no flags: the socket itself must not block.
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
            if (!co_await awaitRoom(socket, stall)) co_return false;
            continue;
        }
        // The file shrank under us or the peer went away: the reply can no
        // longer match its Content-Length, so the connection must end.
        co_return false;
    }
    co_return true;
}

}  // namespace

asio::awaitable<bool> writeReply(tcp::socket& socket, std::string& head, const http::Response& res, ReplyForm form,
                                 WriteStall stall) {
    writeHead(head, res, form.keepAlive, form.http10);
    if (form.headOnly || bodyForbidden(res.status)) co_return co_await sendText(socket, head, 0, stall);
    if (!res.file) {
        const std::string_view body = res.bodyText();
        std::array<iovec, 2> pieces{iovec{head.data(), head.size()},
                                    iovec{const_cast<char*>(body.data()), body.size()}};
        co_return co_await sendAll(socket, pieces, 0, stall);
    }
    // Streamed file: text pieces are gathered with the head, file ranges go
    // straight from the page cache to the socket. MSG_MORE lets the head share
    // a packet with the start of the file.
    std::string& pending = head;
    for (const auto& piece : res.pieces) {
        if (const auto* text = std::get_if<std::string>(&piece)) {
            pending += *text;
            continue;
        }
        if (!pending.empty()) {
            if (!co_await sendText(socket, pending, MSG_MORE, stall)) co_return false;
            pending.clear();
        }
        if (!co_await sendFileRange(socket, res.file->fd(), std::get<http::FileRange>(piece), stall)) co_return false;
    }
    if (!pending.empty() && !co_await sendText(socket, pending, 0, stall)) co_return false;
    co_return true;
}

}  // namespace melvo
