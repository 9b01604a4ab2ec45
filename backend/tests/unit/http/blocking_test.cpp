#include "http/blocking.hpp"

#include <gtest/gtest.h>

#include <boost/asio/io_context.hpp>
#include <thread>

#include "support/run_awaitable.hpp"

namespace melvo {
namespace {

// The work runs on the pool's threads, never on the loop that awaits it, and
// the caller resumes on its loop.
TEST(RunBlocking, TheWorkRunsOnThePoolAndTheCallerResumesAtHome) {
    // The pool's threads may still hold the loop's executor briefly after the
    // caller resumed, so the loop outlives the test.
    static boost::asio::io_context loop;
    boost::asio::thread_pool other(1);
    const std::thread::id home = std::this_thread::get_id();
    struct Seen {
        std::thread::id work, otherWork, resumed;
    };
    const auto seen = testing::runAwaitable(loop, [&]() -> boost::asio::awaitable<Seen> {
        Seen s;
        s.work = co_await runBlocking([] { return std::this_thread::get_id(); });
        s.otherWork = co_await runBlockingOn(other, [] { return std::this_thread::get_id(); });
        s.resumed = std::this_thread::get_id();
        co_await runBlocking([] {});
        co_return s;
    }());
    ASSERT_TRUE(seen);
    EXPECT_NE(seen->work, home);
    EXPECT_NE(seen->otherWork, home);
    EXPECT_NE(seen->otherWork, seen->work);
    EXPECT_EQ(seen->resumed, home);
    other.join();
}

}  // namespace
}  // namespace melvo
