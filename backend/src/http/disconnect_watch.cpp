#include "http/disconnect_watch.hpp"

#include <sys/socket.h>

#include <algorithm>
#include <boost/asio/error.hpp>
#include <cerrno>

namespace melvo {

using boost::asio::ip::tcp;

namespace {

constexpr std::size_t takeChunk = 4 * 1024;
// Reads per wake-up: a client that floods the socket is served in turns with
// the loop's other work.
constexpr int takesPerWake = 16;

}  // namespace

void DisconnectWatch::start() {
    waiting_ = true;
    socket_.async_wait(tcp::socket::wait_read,
                       [self = shared_from_this()](boost::system::error_code ec) { self->onReadable(ec); });
}

void DisconnectWatch::stop() {
    stopped_ = true;
    if (waiting_) {
        boost::system::error_code ignored;
        socket_.cancel(ignored);
    }
}

void DisconnectWatch::onReadable(boost::system::error_code ec) {
    waiting_ = false;
    // Once stopped, bytes stay on the socket for the connection's own read.
    if (stopped_ || ec == boost::asio::error::operation_aborted) return;
    if (ec || !takeArrived()) {
        leave();
        return;
    }
    start();
}

bool DisconnectWatch::takeArrived() {
    // Read synchronously, inside this handler: no read of the watch is ever
    // pending on the buffer when the connection reads it next.
    for (int i = 0; i < takesPerWake; ++i) {
        const std::size_t room = std::min(takeChunk, pending_.max_size() - pending_.size());
        char scratch[takeChunk];
        void* into = scratch;
        std::size_t want = sizeof scratch;
        if (room > 0 && !overflowed_) {
            into = pending_.prepare(room).data();
            want = room;
        }
        const ssize_t n = ::recv(socket_.native_handle(), into, want, MSG_DONTWAIT);
        if (n == 0) return false;
        if (n < 0) return errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR;
        if (into == scratch) {
            overflowed_ = true;
        } else {
            pending_.commit(static_cast<std::size_t>(n));
        }
    }
    return true;
}

void DisconnectWatch::leave() {
    gone_ = true;
    token_->cancel();
}

}  // namespace melvo
