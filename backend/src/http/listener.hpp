#pragma once
// Listening and serving: accepts connections on the address and runs one
// coroutine per connection on the io_context's threads.
#include <boost/asio/io_context.hpp>
#include <string_view>

#include "core/result.hpp"
#include "http/connection.hpp"

namespace melvo {

// Binds the address ("host:port", "[v6]:port" or ":port" for every
// interface); the error when that fails.
Result<boost::asio::ip::tcp::acceptor> listenOn(boost::asio::io_context& ioc, std::string_view address);

// Accepts connections and serves each with the handler until accepting fails
// for good; gives that error. The io_context is run on `threads` threads, the
// caller's included. Failed accepts that pass (out of descriptors) are logged
// and retried after a short pause.
Error serve(boost::asio::io_context& ioc, boost::asio::ip::tcp::acceptor& acceptor, RequestHandler handler,
            unsigned threads, ConnectionLimits limits = {});

// Raises the soft limit of open files to the hard limit.
void raiseOpenFileLimit();

}  // namespace melvo
