#include "http/rate_limiter.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

namespace melvo {
namespace {

using namespace std::chrono_literals;
using Clock = RateLimiter::Clock;

RateLimiter::Address ip(const std::string& text) { return boost::asio::ip::make_address(text); }
RateLimiter::Address ip(int n) { return RateLimiter::Address(boost::asio::ip::address_v4(0x0A000000u + n)); }

const Clock::time_point t0 = Clock::time_point{} + 1000h;

TEST(RateLimiter, TwentyPassThenRefusedWithoutGrowingTheWindow) {
    RateLimiter rl;
    for (int i = 1; i <= 20; ++i) EXPECT_FALSE(rl.limited(ip("10.255.0.1"), t0 + i * 1s)) << "request " << i;
    // Refused calls are counted and do not move the start of the window.
    for (int i = 21; i <= 40; ++i) EXPECT_TRUE(rl.limited(ip("10.255.0.1"), t0 + 59s)) << "request " << i;
    EXPECT_TRUE(rl.limited(ip("10.255.0.1"), t0 + 59s + 999ms));
    // The window began with the first call at t0 + 1s.
    EXPECT_TRUE(rl.limited(ip("10.255.0.1"), t0 + 60s + 999ms));
    EXPECT_FALSE(rl.limited(ip("10.255.0.1"), t0 + 61s)) << "exactly 60 s after the window began opens a new one";
    for (int i = 2; i <= 20; ++i) EXPECT_FALSE(rl.limited(ip("10.255.0.1"), t0 + 61s)) << "new window request " << i;
    EXPECT_TRUE(rl.limited(ip("10.255.0.1"), t0 + 61s));
}

TEST(RateLimiter, ClientsHaveSeparateWindows) {
    RateLimiter rl;
    for (int i = 0; i < 21; ++i) rl.limited(ip("10.255.0.1"), t0);
    EXPECT_TRUE(rl.limited(ip("10.255.0.1"), t0));
    EXPECT_FALSE(rl.limited(ip("10.255.0.2"), t0));
}

TEST(RateLimiter, SweepsOnlyAboveFiveHundredTwelveEntries) {
    RateLimiter rl;
    for (int i = 0; i < 512; ++i) rl.limited(ip(i), t0);
    EXPECT_EQ(rl.size(), 512u);
    // No sweep at 512: the new key becomes entry 513 even though every
    // earlier window has run out.
    rl.limited(ip("10.254.0.1"), t0 + 30s);
    EXPECT_EQ(rl.size(), 513u);
    // The next call sweeps first: windows that began 60 s or more before go.
    rl.limited(ip("10.254.0.2"), t0 + 60s);
    EXPECT_EQ(rl.size(), 2u);  // "young" and "other"
}

TEST(RateLimiter, SweepKeepsWindowsYoungerThanSixtySeconds) {
    RateLimiter rl;
    for (int i = 0; i < 513; ++i) rl.limited(ip(i), t0 + 1ms);
    rl.limited(ip("10.254.0.3"), t0 + 60s);  // all 513 began 59.999 s before: none goes
    EXPECT_EQ(rl.size(), 514u);
}

TEST(RateLimiter, ConcurrentCallsCountEveryRequestOnce) {
    RateLimiter rl;
    std::atomic<int> passed{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; ++t)
        threads.emplace_back([&] {
            for (int i = 0; i < 50; ++i)
                if (!rl.limited(ip("10.254.0.4"), t0)) ++passed;
        });
    for (auto& t : threads) t.join();
    EXPECT_EQ(passed.load(), 20);
}

TEST(RateLimiter, ClientsAreToldApartByAddressOnly) {
    RateLimiter rl;
    http::Request fromV4, sameV4, fromV6, unknown, alsoUnknown;
    fromV4.peer = ip("192.0.2.7");
    sameV4.peer = ip("192.0.2.7");  // another connection (and port) of the same client
    fromV6.peer = ip("2001:db8::1");
    for (int i = 0; i < 10; ++i) rl.limited(fromV4, t0);
    for (int i = 0; i < 10; ++i) EXPECT_FALSE(rl.limited(sameV4, t0));
    EXPECT_TRUE(rl.limited(sameV4, t0)) << "both connections count in one window";
    EXPECT_FALSE(rl.limited(fromV6, t0));
    // Clients whose address is unknown share one window.
    for (int i = 0; i < 20; ++i) EXPECT_FALSE(rl.limited(unknown, t0));
    EXPECT_TRUE(rl.limited(alsoUnknown, t0));
}

TEST(RateLimiter, UsersBehindOneAddressHaveWindowsOfTheirOwn) {
    RateLimiter rl;
    const auto gateway = ip("192.0.2.10");
    http::Request alice, bob, anonymous, spaced;
    for (http::Request* r : {&alice, &bob, &anonymous, &spaced}) r->peer = gateway;
    alice.headers.set("X-HC-User-ID", "alice");
    bob.headers.set("x-hc-user-id", "bob");
    spaced.headers.set("X-HC-User-ID", "  ");
    for (int i = 0; i < 20; ++i) EXPECT_FALSE(rl.limited(alice, t0));
    EXPECT_TRUE(rl.limited(alice, t0));
    EXPECT_EQ(rl.retryAfter(alice, t0), 60);
    EXPECT_EQ(rl.retryAfter(bob, t0), 0);
    EXPECT_FALSE(rl.limited(bob, t0)) << "another user behind the same address";
    // Without the header (or with a blank one) the address's own window.
    for (int i = 0; i < 19; ++i) EXPECT_FALSE(rl.limited(anonymous, t0));
    EXPECT_FALSE(rl.limited(spaced, t0));
    EXPECT_TRUE(rl.limited(anonymous, t0));
    // The same user from another address is another client.
    http::Request aliceElsewhere = alice;
    aliceElsewhere.peer = ip("192.0.2.11");
    EXPECT_FALSE(rl.limited(aliceElsewhere, t0));
}

TEST(RateLimiter, MadeUpUsersGainAtMostSixtyFourWindowsPerAddress) {
    RateLimiter rl;
    const auto a = ip("192.0.2.12");
    for (std::size_t u = 0; u < RateLimiter::maxUsersPerAddress; ++u) {
        for (int i = 0; i < 20; ++i) EXPECT_FALSE(rl.limited(a, "user" + std::to_string(u), t0));
    }
    // Every further name counts in the address's one window.
    int passed = 0;
    for (int u = 0; u < 100; ++u) passed += rl.limited(a, "more" + std::to_string(u), t0) ? 0 : 1;
    EXPECT_EQ(passed, 20);
    EXPECT_EQ(rl.size(), RateLimiter::maxUsersPerAddress + 1);
    // Users already holding a window keep it; once swept away, room again.
    EXPECT_TRUE(rl.limited(a, "user0", t0));
    for (int i = 0; i < 600; ++i) rl.limited(ip(i), t0 + 61s);
    EXPECT_FALSE(rl.limited(a, "newcomer", t0 + 62s));
    EXPECT_EQ(rl.retryAfter(a, "newcomer", t0 + 62s), 0);
}

TEST(RateLimiter, RetryAfterIsTheRestOfTheWindowInWholeSeconds) {
    RateLimiter rl;
    const auto a = ip("192.0.2.8");
    EXPECT_EQ(rl.retryAfter(a, t0), 0);
    for (int i = 0; i < 21; ++i) rl.limited(a, t0);
    EXPECT_EQ(rl.retryAfter(a, t0), 60);
    EXPECT_EQ(rl.retryAfter(a, t0 + 59s + 1ms), 1);
    EXPECT_EQ(rl.retryAfter(a, t0 + 60s), 0);
    EXPECT_EQ(rl.retryAfter(ip("192.0.2.9"), t0), 0);
    EXPECT_EQ(tooManyRequestsText(rl.retryAfter(a, t0 + 59s + 1ms)), "请求过于频繁，请 1 秒后再试。");
    EXPECT_EQ(tooManyRequestsText(60), "请求过于频繁，请 60 秒后再试。");
}

TEST(RateLimiter, AnAllowanceOfItsOwnAndForgettingAClient) {
    RateLimiter rl(5, 15min);
    const auto a = ip("192.0.2.20");
    for (int i = 1; i <= 5; ++i) EXPECT_FALSE(rl.limited(a, t0 + i * 1s)) << "try " << i;
    EXPECT_TRUE(rl.limited(a, t0 + 10s));
    EXPECT_EQ(rl.retryAfter(a, t0 + 10s), 15 * 60 - 9);
    EXPECT_TRUE(rl.limited(a, t0 + 14min)) << "still the same window";
    EXPECT_FALSE(rl.limited(a, t0 + 1s + 15min)) << "a new window";

    rl.forget(a, {});
    EXPECT_EQ(rl.size(), 0u);
    for (int i = 1; i <= 5; ++i) EXPECT_FALSE(rl.limited(a, t0 + 16min)) << "after forgetting, try " << i;
    // A forgotten user window frees its place among the address's 64.
    rl.limited(a, "alice", t0);
    rl.forget(a, "alice");
    for (std::size_t u = 0; u < RateLimiter::maxUsersPerAddress; ++u) rl.limited(a, "user" + std::to_string(u), t0);
    EXPECT_EQ(rl.size(), RateLimiter::maxUsersPerAddress + 1);
}

}  // namespace
}  // namespace melvo
