#include "server/rate_limiter.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

namespace melvo {
namespace {

using namespace std::chrono_literals;
using Clock = rateLimiter::Clock;

const Clock::time_point t0 = Clock::time_point{} + 1000h;

TEST(RateLimiter, TwentyPassThenRefusedWithoutGrowingTheWindow) {
    rateLimiter rl;
    for (int i = 1; i <= 20; ++i) EXPECT_FALSE(rl.limited("a", t0 + i * 1s)) << "request " << i;
    // Refused calls are counted and do not move the start of the window.
    for (int i = 21; i <= 40; ++i) EXPECT_TRUE(rl.limited("a", t0 + 59s)) << "request " << i;
    EXPECT_TRUE(rl.limited("a", t0 + 59s + 999ms));
    // The window began with the first call at t0 + 1s.
    EXPECT_TRUE(rl.limited("a", t0 + 60s + 999ms));
    EXPECT_FALSE(rl.limited("a", t0 + 61s)) << "exactly 60 s after the window began opens a new one";
    for (int i = 2; i <= 20; ++i) EXPECT_FALSE(rl.limited("a", t0 + 61s)) << "new window request " << i;
    EXPECT_TRUE(rl.limited("a", t0 + 61s));
}

TEST(RateLimiter, ClientsHaveSeparateWindows) {
    rateLimiter rl;
    for (int i = 0; i < 21; ++i) rl.limited("a", t0);
    EXPECT_TRUE(rl.limited("a", t0));
    EXPECT_FALSE(rl.limited("b", t0));
}

TEST(RateLimiter, SweepsOnlyAboveFiveHundredTwelveEntries) {
    rateLimiter rl;
    for (int i = 0; i < 512; ++i) rl.limited("old" + std::to_string(i), t0);
    EXPECT_EQ(rl.size(), 512u);
    // No sweep at 512: the new key becomes entry 513 even though every
    // earlier window has run out.
    rl.limited("young", t0 + 30s);
    EXPECT_EQ(rl.size(), 513u);
    // The next call sweeps first: windows that began 60 s or more before go.
    rl.limited("other", t0 + 60s);
    EXPECT_EQ(rl.size(), 2u);  // "young" and "other"
}

TEST(RateLimiter, SweepKeepsWindowsYoungerThanSixtySeconds) {
    rateLimiter rl;
    for (int i = 0; i < 513; ++i) rl.limited("k" + std::to_string(i), t0 + 1ms);
    rl.limited("late", t0 + 60s);  // all 513 began 59.999 s before: none goes
    EXPECT_EQ(rl.size(), 514u);
}

TEST(RateLimiter, ConcurrentCallsCountEveryRequestOnce) {
    rateLimiter rl;
    std::atomic<int> passed{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; ++t)
        threads.emplace_back([&] {
            for (int i = 0; i < 50; ++i)
                if (!rl.limited("shared", t0)) ++passed;
        });
    for (auto& t : threads) t.join();
    EXPECT_EQ(passed.load(), 20);
}

TEST(RemoteKey, FromPeerAddress) {
    struct Case {
        std::string_view addr;
        std::string_view key;
    };
    const Case cases[] = {
        {"192.0.2.7:51234", "192.0.2.7"},
        {"192.0.2.7:1", "192.0.2.7"},          // same client, another port
        {"[2001:db8::1]:8080", "2001:db8::1"},  // brackets dropped
        {"[::1]:1", "::1"},
        {"192.0.2.7", "192.0.2.7"},            // no port: whole address
        {"2001:db8::1", "2001:db8::1"},        // unbracketed IPv6 does not split
        {"[::1]", "[::1]"},                    // brackets but no port
        {"[::1]x:80", "[::1]x:80"},
        {"a]b:80", "a]b:80"},
        {"host:", "host"},                     // empty port still splits
        {"", "unknown"},
    };
    for (const auto& c : cases) EXPECT_EQ(remoteKey(c.addr), c.key) << c.addr;

    http::Request req;
    req.remoteAddr = "[fe80::2]:443";
    EXPECT_EQ(remoteKey(req), "fe80::2");
}

}  // namespace
}  // namespace melvo
