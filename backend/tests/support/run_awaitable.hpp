#pragma once
// Runs one coroutine on a test's own io_context until it finishes (or the
// time limit passes, which fails the test and gives nullopt).
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <chrono>
#include <exception>
#include <optional>
#include <gtest/gtest.h>

namespace melvo::testing {

template <class T>
std::optional<T> runAwaitable(boost::asio::io_context& ioc, boost::asio::awaitable<T> work,
                              std::chrono::milliseconds limit = std::chrono::seconds(15)) {
    std::optional<T> out;
    std::exception_ptr failure;
    boost::asio::co_spawn(ioc, std::move(work), [&](std::exception_ptr e, T value) {
        if (e) failure = e;
        else out = std::move(value);
    });
    ioc.restart();
    const auto end = std::chrono::steady_clock::now() + limit;
    while (!out && !failure && std::chrono::steady_clock::now() < end) ioc.run_one_for(std::chrono::milliseconds(50));
    if (failure) std::rethrow_exception(failure);
    EXPECT_TRUE(out.has_value()) << "the call did not finish in time";
    return out;
}

}  // namespace melvo::testing
