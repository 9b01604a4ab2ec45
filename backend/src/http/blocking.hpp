#pragma once
// Blocking work (reads and saves of config.json, reading and compressing
// static files) runs on a small pool of its own so that it never stalls the
// network threads.
#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/thread_pool.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <optional>
#include <type_traits>
#include <utility>

namespace melvo {

boost::asio::thread_pool& blockingPool();

// Runs fn() on the blocking pool and resumes the caller on its own executor.
template <class F>
boost::asio::awaitable<std::invoke_result_t<F>> runBlocking(F fn) {
    namespace asio = boost::asio;
    auto home = co_await asio::this_coro::executor;
    co_await asio::post(blockingPool().get_executor(), asio::use_awaitable);
    if constexpr (std::is_void_v<std::invoke_result_t<F>>) {
        fn();
        co_await asio::post(home, asio::use_awaitable);
    } else {
        auto result = fn();
        co_await asio::post(home, asio::use_awaitable);
        co_return result;
    }
}

}  // namespace melvo
