#pragma once
// Blocking work (config reads, saves with their flushes) runs on small pools
// of its own so that it never stalls the network threads. Saves have a pool
// of their own, so that reads never wait behind a flush; work that may take
// long in bursts (compressing static files) brings a pool of its own too.
#include <boost/asio/awaitable.hpp>
#include <boost/asio/thread_pool.hpp>
#include <functional>
#include <optional>
#include <type_traits>
#include <utility>

namespace melvo {

boost::asio::thread_pool& blockingPool();
// Where saves of config.json run, one at a time.
boost::asio::thread_pool& savePool();

// Runs work() on a thread of `pool`, then resumes the awaiting coroutine on
// its own executor; an exception of work() is thrown to it. (Awaiting a post
// to the pool would not do: a coroutine always resumes on its own executor,
// so the work would run on the network thread after all.)
boost::asio::awaitable<void> runOnPool(boost::asio::thread_pool& pool, const std::function<void()>& work);

// Runs fn() on `pool` and resumes the caller on its own executor.
template <class F>
boost::asio::awaitable<std::invoke_result_t<F>> runBlockingOn(boost::asio::thread_pool& pool, F fn) {
    using R = std::invoke_result_t<F>;
    // Named locals, not temporaries inside the co_await: g++ 12 mishandles
    // temporaries with captures there.
    if constexpr (std::is_void_v<R>) {
        const std::function<void()> work = [&fn] { fn(); };
        co_await runOnPool(pool, work);
    } else {
        std::optional<R> result;
        const std::function<void()> work = [&fn, &result] { result.emplace(fn()); };
        co_await runOnPool(pool, work);
        co_return std::move(*result);
    }
}

// Runs fn() on the blocking pool and resumes the caller on its own executor.
template <class F>
boost::asio::awaitable<std::invoke_result_t<F>> runBlocking(F fn) {
    return runBlockingOn(blockingPool(), std::move(fn));
}

}  // namespace melvo
