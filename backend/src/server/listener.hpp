#pragma once
// Listening and serving: accepts connections on the address and runs one
// coroutine per connection on the io_context's threads.
#include <boost/asio/io_context.hpp>
#include <string_view>

#include "core/result.hpp"
#include "server/server.hpp"

namespace melvo {

// Binds the address ("host:port", "[v6]:port" or ":port" for every
// interface) and serves until serving fails for good; gives that error. The
// io_context is run on `threads` threads, the caller's included.
Error listenAndServe(boost::asio::io_context& ioc, const server& srv, std::string_view address, unsigned threads);

// Raises the soft limit of open files to the hard limit.
void raiseOpenFileLimit();

}  // namespace melvo
