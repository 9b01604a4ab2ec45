#include "sign_in/session_table.hpp"

#include <gtest/gtest.h>

#include <set>
#include <thread>
#include <vector>

namespace melvo {
namespace {

using namespace std::chrono_literals;
using Clock = SessionTable::Clock;

const Clock::time_point t0 = Clock::time_point{} + 1000h;

TEST(SessionTable, IdsAreLongRandomHexAndOpenUntilTheirLifetimeEnds) {
    SessionTable sessions;
    const auto id = sessions.open(t0);
    ASSERT_TRUE(id.has_value());
    EXPECT_EQ(id->size(), 64u);
    EXPECT_EQ(id->find_first_not_of("0123456789abcdef"), std::string::npos) << *id;
    EXPECT_TRUE(sessions.isOpen(*id, t0));
    EXPECT_TRUE(sessions.isOpen(*id, t0 + SessionTable::lifetime - 1s));
    EXPECT_FALSE(sessions.isOpen(*id, t0 + SessionTable::lifetime));

    std::set<std::string> seen{*id};
    for (int i = 0; i < 20; ++i) EXPECT_TRUE(seen.insert(*sessions.open(t0)).second);
}

TEST(SessionTable, OnlyTheExactIdOpensItsSession) {
    SessionTable sessions;
    const std::string id = *sessions.open(t0);
    std::string changed = id;
    changed.back() = changed.back() == '0' ? '1' : '0';
    std::string upper = id;
    for (auto& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    for (const std::string& other : {changed, upper, id.substr(1), id + "0", std::string()}) {
        if (other == id) continue;
        EXPECT_FALSE(sessions.isOpen(other, t0)) << other;
    }
}

TEST(SessionTable, CloseEndsOneSessionOnly) {
    SessionTable sessions;
    const std::string a = *sessions.open(t0);
    const std::string b = *sessions.open(t0);
    sessions.close(a);
    sessions.close("not a session");
    EXPECT_FALSE(sessions.isOpen(a, t0));
    EXPECT_TRUE(sessions.isOpen(b, t0));
}

TEST(SessionTable, BoundedTheOneEndingFirstGivesWayAndEndedOnesGo) {
    SessionTable sessions;
    const std::string first = *sessions.open(t0);
    std::string last;
    for (std::size_t i = 1; i < SessionTable::maxSessions; ++i) last = *sessions.open(t0 + std::chrono::seconds(i));
    EXPECT_EQ(sessions.size(), SessionTable::maxSessions);
    const std::string extra = *sessions.open(t0 + 1h);
    EXPECT_EQ(sessions.size(), SessionTable::maxSessions);
    EXPECT_FALSE(sessions.isOpen(first, t0 + 1h));
    EXPECT_TRUE(sessions.isOpen(last, t0 + 1h));
    EXPECT_TRUE(sessions.isOpen(extra, t0 + 1h));
    // A sign-in after every earlier session ended finds an empty table.
    sessions.open(t0 + 1h + SessionTable::lifetime);
    EXPECT_EQ(sessions.size(), 1u);
}

TEST(SessionTable, SignInsChecksAndSignOutsOnManyThreadsAtOnce) {
    SessionTable sessions;
    const std::string kept = *sessions.open(t0);
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; ++t) {
        threads.emplace_back([&sessions, &kept] {
            for (int i = 0; i < 200; ++i) {
                const std::string id = *sessions.open(t0);
                EXPECT_TRUE(sessions.isOpen(id, t0));
                sessions.close(id);
                EXPECT_FALSE(sessions.isOpen(id, t0));
                // The table never goes past its bound, so the first session
                // may have given way; reading it must still be safe.
                (void)sessions.isOpen(kept, t0);
            }
        });
    }
    for (auto& t : threads) t.join();
    EXPECT_LE(sessions.size(), SessionTable::maxSessions);
}

}  // namespace
}  // namespace melvo
