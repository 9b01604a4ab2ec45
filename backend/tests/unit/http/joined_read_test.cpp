#include "http/joined_read.hpp"

#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <chrono>
#include <condition_variable>
#include <future>
#include <optional>
#include <stdexcept>
#include <thread>

namespace melvo {
namespace {

namespace asio = boost::asio;
using namespace std::chrono_literals;

// A read that counts itself and, while `hold` is set, waits until let go.
struct GatedRead {
    std::mutex m;
    std::condition_variable cv;
    bool hold = false;
    int started = 0;

    int operator()() {
        std::unique_lock lock(m);
        const int n = ++started;
        cv.notify_all();
        cv.wait(lock, [this] { return !hold; });
        return n;
    }
    void waitStarted(int n) {
        std::unique_lock lock(m);
        ASSERT_TRUE(cv.wait_for(lock, 5s, [&] { return started >= n; }));
    }
    int count() {
        std::lock_guard lock(m);
        return started;
    }
    void release() {
        std::lock_guard lock(m);
        hold = false;
        cv.notify_all();
    }
};

std::future<int> ask(asio::io_context& loop, const std::shared_ptr<JoinedRead<int>>& read) {
    auto done = std::make_shared<std::promise<int>>();
    auto result = done->get_future();
    asio::co_spawn(
        loop,
        [read, done]() -> asio::awaitable<void> {
            try {
                done->set_value(*co_await read->get());
            } catch (...) {
                done->set_exception(std::current_exception());
            }
        },
        asio::detached);
    return result;
}

class JoinedReadTest : public ::testing::Test {
protected:
    void SetUp() override {
        runner = std::thread([this] { loop.run(); });
    }
    void TearDown() override {
        work.reset();
        runner.join();
        // The pool thread that handed the last result to the loop may still
        // be inside that hand-off; the loop must outlive it.
        if (readGone.valid()) {
            EXPECT_EQ(readGone.wait_for(5s), std::future_status::ready);
        }
    }
    // A JoinedRead whose end the fixture waits for before the loop goes.
    std::shared_ptr<JoinedRead<int>> makeRead(std::function<int()> fn) {
        auto gone = std::make_shared<std::promise<void>>();
        readGone = gone->get_future();
        auto marker = std::shared_ptr<void>(nullptr, [gone](void*) { gone->set_value(); });
        return JoinedRead<int>::create([fn = std::move(fn), marker = std::move(marker)] { return fn(); });
    }
    std::future<void> readGone;
    asio::io_context loop;
    std::optional<asio::executor_work_guard<asio::io_context::executor_type>> work{loop.get_executor()};
    std::thread runner;
};

TEST_F(JoinedReadTest, CallersDuringAReadGetTheNextOneTogether) {
    GatedRead gate;
    gate.hold = true;
    auto read = makeRead([&gate] { return gate(); });

    auto first = ask(loop, read);
    gate.waitStarted(1);
    // Asked while read 1 runs: it may have missed an edit made just now, so
    // these three must wait for a read that starts after them.
    std::vector<std::future<int>> later;
    for (int i = 0; i < 3; ++i) later.push_back(ask(loop, read));
    std::this_thread::sleep_for(50ms);  // let them queue up behind read 1
    EXPECT_EQ(gate.count(), 1) << "no second read starts while the first one runs";
    gate.release();

    EXPECT_EQ(first.get(), 1);
    for (auto& f : later) EXPECT_EQ(f.get(), 2);
    EXPECT_EQ(gate.count(), 2);

    // Once idle, the next caller starts a read of its own.
    EXPECT_EQ(ask(loop, read).get(), 3);
}

TEST_F(JoinedReadTest, AFailedReadFailsItsCallersOnlyAndTheNextReadRuns) {
    int calls = 0;
    auto read = makeRead([&calls] {
        if (++calls == 1) throw std::runtime_error("disk gone");
        return calls;
    });
    auto failed = ask(loop, read);
    EXPECT_THROW(failed.get(), std::runtime_error);
    EXPECT_EQ(ask(loop, read).get(), 2);
}

}  // namespace
}  // namespace melvo
