#pragma once
// The completion token of the server's socket calls: the call is awaited and
// gives its error code with the result instead of throwing it.
#include <boost/asio/as_tuple.hpp>
#include <boost/asio/use_awaitable.hpp>

namespace melvo {

inline constexpr auto tuple = boost::asio::as_tuple(boost::asio::use_awaitable);

}  // namespace melvo
