#include "http/blocking.hpp"

#include <boost/asio/associated_executor.hpp>
#include <boost/asio/async_result.hpp>
#include <boost/asio/execution.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/prefer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <exception>

namespace melvo {

namespace asio = boost::asio;

boost::asio::thread_pool& blockingPool() {
    // The shared reads of config.json and the config API's reads and
    // upkeep. Two threads, so that one slow read does not hold every other
    // behind it; only two, as the network threads need the cores.
    static boost::asio::thread_pool pool(2);
    return pool;
}

boost::asio::thread_pool& savePool() {
    // Saves are serialised by the store anyway; a second thread would only
    // wait for the first one's flush.
    static boost::asio::thread_pool pool(1);
    return pool;
}

asio::awaitable<void> runOnPool(asio::thread_pool& pool, const std::function<void()>& work) {
    // `work` lives in the awaiting frame, which stays until the handler runs.
    co_await asio::async_initiate<decltype(asio::use_awaitable), void(std::exception_ptr)>(
        [&pool, &work](auto handler) {
            // The caller's loop keeps running while the work is away.
            auto home = asio::prefer(asio::get_associated_executor(handler, pool.get_executor()),
                                     asio::execution::outstanding_work.tracked);
            asio::post(pool, [&work, home, handler = std::move(handler)]() mutable {
                std::exception_ptr error;
                try {
                    work();
                } catch (...) {
                    error = std::current_exception();
                }
                asio::post(home, [handler = std::move(handler), error]() mutable { std::move(handler)(error); });
            });
        },
        asio::use_awaitable);
}

}  // namespace melvo
