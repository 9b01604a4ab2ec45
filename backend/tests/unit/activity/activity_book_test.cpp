#include "activity/activity_book.hpp"

#include <gtest/gtest.h>

#include <string>

namespace melvo {
namespace {

using Clock = std::chrono::system_clock;

const Clock::time_point noon = Clock::time_point(std::chrono::seconds(1773144000));

ActivityEntry call(std::string host, CallOutcome outcome = CallOutcome::ok) {
    ActivityEntry e;
    e.at = noon;
    e.host = std::move(host);
    e.facts.outcome = outcome;
    return e;
}

std::vector<std::string> hostsOf(const json::Value& out) {
    std::vector<std::string> hosts;
    for (const json::Value& c : out.find("calls")->items()) hosts.push_back(c.find("host")->text());
    return hosts;
}

TEST(ActivityBook, EachUserSeesOnlyTheirOwnAndABurstPushesOutNoOneElses) {
    ActivityBook book(noon);
    book.record("alice", call("alice-nas:11434"));
    book.record("", call("direct:8080"));
    for (int i = 0; i < 230; ++i) book.record("bob", call("bob-typed:" + std::to_string(i), CallOutcome::limited));
    EXPECT_EQ(hostsOf(book.toJson("alice", noon)), std::vector<std::string>{"alice-nas:11434"});
    EXPECT_EQ(hostsOf(book.toJson("", noon)), std::vector<std::string>{"direct:8080"});
    const std::vector<std::string> bobs = hostsOf(book.toJson("bob", noon));
    ASSERT_EQ(bobs.size(), ActivityLog::keptCalls);
    EXPECT_EQ(bobs.front(), "bob-typed:229");
    EXPECT_TRUE(hostsOf(book.toJson("carol", noon)).empty());
    EXPECT_EQ(book.users(), 3u);
}

TEST(ActivityBook, BoundedInUsersAndMemoryAndGivesUpOnlyIdleUsers) {
    ActivityBook book(noon);
    for (std::size_t u = 0; u < ActivityBook::maxUsers; ++u) {
        for (std::size_t i = 0; i < ActivityLog::keptCalls; ++i)
            book.record("user-" + std::to_string(u), call(std::string(300, 'h'), CallOutcome::upstreamError), noon);
    }
    const std::size_t full = book.memoryBytes();
    // A newcomer while everyone was active within the day: nothing recorded,
    // nobody's record given up.
    book.record("newcomer", call("new:1"), noon + std::chrono::hours(23));
    EXPECT_EQ(book.users(), ActivityBook::maxUsers);
    EXPECT_TRUE(hostsOf(book.toJson("newcomer", noon)).empty());
    EXPECT_EQ(hostsOf(book.toJson("user-0", noon)).size(), ActivityLog::keptCalls);
    EXPECT_EQ(book.memoryBytes(), full);
    EXPECT_LT(full, ActivityBook::maxUsers * 200 * 1024) << full;

    // A day later, the user idle longest gives their place up.
    book.record("user-1", call("still-here:1"), noon + std::chrono::hours(24));
    book.record("newcomer", call("new:1"), noon + std::chrono::hours(25));
    EXPECT_EQ(book.users(), ActivityBook::maxUsers);
    EXPECT_EQ(hostsOf(book.toJson("newcomer", noon)), std::vector<std::string>{"new:1"});
    EXPECT_EQ(hostsOf(book.toJson("user-1", noon)).front(), "still-here:1");
}

}  // namespace
}  // namespace melvo
