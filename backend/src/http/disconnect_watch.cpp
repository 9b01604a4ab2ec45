#include "http/disconnect_watch.hpp"

#include <sys/socket.h>

#include <boost/asio/error.hpp>
#include <cerrno>

namespace melvo {

using boost::asio::ip::tcp;

void DisconnectWatch::start() {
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
    if (stopped_ || ec == boost::asio::error::operation_aborted) return;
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

void DisconnectWatch::leave() {
    gone_ = true;
    token_->cancel();
}

}  // namespace melvo
