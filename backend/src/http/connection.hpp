#pragma once
// The life of one client connection: read a request, hand it to the request
// handler, write the reply, and again while the connection is kept alive.
// The connections of a server are kept in a ConnectionSet, through which a
// stop reaches every one of them.
#include <boost/asio/awaitable.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <functional>

#include "http/connection_set.hpp"
#include "http/message.hpp"

namespace melvo {

// Produces the reply to one request (routing, in the service).
using RequestHandler = std::function<boost::asio::awaitable<http::Response>(http::Request&)>;

// Serves the connection on its socket's executor until it ends; the
// connection belongs to `set` from now on. The handler must outlive it.
void startConnection(boost::asio::ip::tcp::socket socket, const RequestHandler& handler, ConnectionLimits limits,
                     ConnectionSet& set);

}  // namespace melvo
