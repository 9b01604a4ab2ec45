#pragma once
// Watches an otherwise idle socket while a handler works: when the client
// closes its side (or resets), the request's cancel token fires, so a model
// call nobody waits for any more ends early.
#include <boost/asio/ip/tcp.hpp>
#include <memory>

#include "core/cancel.hpp"

namespace melvo {

class DisconnectWatch : public std::enable_shared_from_this<DisconnectWatch> {
public:
    DisconnectWatch(boost::asio::ip::tcp::socket& socket, CancelToken token)
        : socket_(socket), token_(std::move(token)) {}

    void start();
    void stop();
    // The client closed or reset its side while the request was handled.
    bool clientGone() const { return gone_; }

private:
    void onReadable(boost::system::error_code ec);
    void leave();

    boost::asio::ip::tcp::socket& socket_;
    CancelToken token_;
    bool waiting_ = true;
    bool stopped_ = false;
    bool gone_ = false;
};

}  // namespace melvo
