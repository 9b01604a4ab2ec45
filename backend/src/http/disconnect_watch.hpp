#pragma once
// Watches an otherwise idle socket while a handler works: when the client
// closes its side (or resets), the request's cancel token fires, so a model
// call nobody waits for any more ends early. Bytes that arrive meanwhile (the
// next request, pipelined) are moved into the connection's read buffer, so
// the watch goes on seeing the socket; what does not fit there is dropped
// and the connection is to be closed after the reply.
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <memory>

#include "core/cancel.hpp"

namespace melvo {

class DisconnectWatch : public std::enable_shared_from_this<DisconnectWatch> {
public:
    DisconnectWatch(boost::asio::ip::tcp::socket& socket, boost::beast::flat_buffer& pending, CancelToken token)
        : socket_(socket), pending_(pending), token_(std::move(token)) {}

    void start();
    void stop();
    // The client closed or reset its side while the request was handled.
    bool clientGone() const { return gone_; }
    // More arrived than the read buffer holds: what is in it is no longer a
    // request's start, and the connection must end after the reply.
    bool overflowed() const { return overflowed_; }

private:
    void onReadable(boost::system::error_code ec);
    void leave();
    // Takes what is waiting on the socket without blocking; false when the
    // client is gone.
    bool takeArrived();

    boost::asio::ip::tcp::socket& socket_;
    boost::beast::flat_buffer& pending_;
    CancelToken token_;
    bool waiting_ = true;
    bool stopped_ = false;
    bool gone_ = false;
    bool overflowed_ = false;
};

}  // namespace melvo
