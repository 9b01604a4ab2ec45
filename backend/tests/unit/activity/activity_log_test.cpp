#include "activity/activity_log.hpp"

#include <gtest/gtest.h>

#include <limits>
#include <string>

namespace melvo {
namespace {

using Clock = std::chrono::system_clock;
using std::chrono::hours;
using std::chrono::minutes;

// 2026-03-10 12:00:00 UTC.
const Clock::time_point noon = Clock::time_point(std::chrono::seconds(1773144000));

ActivityEntry entryAt(Clock::time_point at, std::int64_t ms, CallOutcome outcome = CallOutcome::ok) {
    ActivityEntry e;
    e.at = at;
    e.feature = AiFeature::artists;
    e.provider = "openai";
    e.model = "some-model-with-a-long-enough-name";
    e.host = "127.0.0.1:8080";
    e.ms = ms;
    e.facts.outcome = outcome;
    e.facts.inputTokens = 10;
    if (outcome != CallOutcome::ok) e.facts.message = std::string(300, 'x');
    return e;
}

std::string text(const json::Value& v, std::string_view key) { return v.find(key)->text(); }

TEST(ActivityLog, KeepsTheNewest200NewestFirstInFixedMemory) {
    setenv("TZ", "UTC", 1);
    tzset();
    ActivityLog log(noon);
    for (int i = 0; i < 200; ++i) log.record(entryAt(noon + std::chrono::seconds(i % 60), i, CallOutcome::upstreamError));
    const std::size_t after200 = log.memoryBytes();
    for (int i = 200; i < 100000; ++i) {
        log.record(entryAt(noon + std::chrono::seconds(i % 60), i % 5000, CallOutcome::upstreamError));
    }
    const std::size_t after100000 = log.memoryBytes();
    EXPECT_EQ(after100000, after200);
    std::cout << "record of AI calls: " << after100000 << " bytes after 100,000 calls\n";

    const json::Value out = log.toJson(noon + minutes(5));
    const auto& calls = out.find("calls")->items();
    ASSERT_EQ(calls.size(), 200u);
    EXPECT_EQ(calls.front().find("ms")->text(), std::to_string(99999 % 5000));
    EXPECT_EQ(calls.back().find("ms")->text(), std::to_string(99800 % 5000));
    EXPECT_EQ(text(calls.front(), "message").size(), 200u);
    EXPECT_EQ(text(*out.find("today"), "calls"), "100000");
    EXPECT_EQ(text(out, "since"), "2026-03-10T12:00:00Z");
}

TEST(ActivityLog, HoursAndToday) {
    setenv("TZ", "UTC", 1);
    tzset();
    ActivityLog log(noon - hours(30));
    log.record(entryAt(noon - hours(25), 5));  // yesterday, out of the 24 hours
    log.record(entryAt(noon - hours(3), 100, CallOutcome::timeout));
    for (std::int64_t ms : {10, 20, 30, 40, 50, 60, 70, 80, 90}) log.record(entryAt(noon + minutes(1), ms));
    log.record(entryAt(noon + minutes(2), 3000, CallOutcome::limited));
    // Connection checks are listed among the calls but are no use of AI.
    for (CallOutcome outcome : {CallOutcome::ok, CallOutcome::upstreamError}) {
        ActivityEntry check = entryAt(noon + minutes(3), 20000, outcome);
        check.feature = AiFeature::check;
        check.facts.note = "模型列表 32 个，m 在其中";
        log.record(std::move(check));
    }

    const json::Value out = log.toJson(noon + minutes(10));
    ASSERT_EQ(out.find("calls")->items().size(), 14u);
    EXPECT_EQ(text(out.find("calls")->items()[1], "feature"), "check");
    EXPECT_EQ(text(out.find("calls")->items()[1], "note"), "模型列表 32 个，m 在其中");
    const auto& hoursOut = out.find("hours")->items();
    ASSERT_EQ(hoursOut.size(), 24u);
    EXPECT_EQ(text(hoursOut.back(), "at"), "2026-03-10T12:00:00Z");
    EXPECT_EQ(text(hoursOut.front(), "at"), "2026-03-09T13:00:00Z");
    EXPECT_EQ(text(hoursOut.back(), "calls"), "10");
    EXPECT_EQ(text(hoursOut.back(), "failures"), "1");
    EXPECT_EQ(text(hoursOut.back(), "tokens"), "100");
    EXPECT_EQ(text(hoursOut[20], "calls"), "1");
    EXPECT_EQ(text(hoursOut[20], "failures"), "1");

    const json::Value& today = *out.find("today");
    EXPECT_EQ(text(today, "calls"), "11");
    EXPECT_EQ(text(today, "failures"), "2");
    EXPECT_EQ(text(today, "inputTokens"), "110");
    EXPECT_EQ(text(today, "medianMs"), "60");
    // The slowest of 11 is the 95th percentile; times past a second are kept to 1 %.
    const long p95 = std::stol(text(today, "p95Ms"));
    EXPECT_GE(p95, 2970);
    EXPECT_LE(p95, 3000);

    // A day later the hours and the day are empty, the calls still listed.
    const json::Value later = log.toJson(noon + hours(25));
    EXPECT_EQ(text(*later.find("today"), "calls"), "0");
    EXPECT_TRUE(later.find("today")->find("medianMs")->isNull());
    for (const json::Value& h : later.find("hours")->items()) EXPECT_EQ(text(h, "calls"), "0");
    EXPECT_EQ(later.find("calls")->items().size(), 14u);
}

TEST(ActivityText, DropsControlsAndCutsBetweenCharacters) {
    EXPECT_EQ(activityText("a\tb\x07\x7F" "c\n", 200), "abc");
    EXPECT_EQ(activityText("密钥错误", 7), "密钥");  // 3 bytes a character
    EXPECT_EQ(activityText("abc", 3), "abc");
}

TEST(TokenUsage, ReadsEitherForm) {
    struct Case {
        std::string body;
        std::optional<std::int64_t> input, output;
    };
    const Case cases[] = {
        {R"({"usage":{"prompt_tokens":12,"completion_tokens":7,"total_tokens":19}})", 12, 7},
        {R"({"usage":{"input_tokens":3,"output_tokens":4}})", 3, 4},
        {R"({"usage":{"prompt_tokens":5}})", 5, std::nullopt},
        {R"({"usage":{"prompt_tokens":-1,"completion_tokens":"7"}})", std::nullopt, std::nullopt},
        {R"({"usage":null})", std::nullopt, std::nullopt},
        {R"({"choices":[]})", std::nullopt, std::nullopt},
        {"not json", std::nullopt, std::nullopt},
    };
    for (const Case& c : cases) {
        const TokenUsage u = readTokenUsage(c.body);
        EXPECT_EQ(u.input, c.input) << c.body;
        EXPECT_EQ(u.output, c.output) << c.body;
    }
    CallFacts facts;
    addTokenUsage(facts, {std::nullopt, 4});
    addTokenUsage(facts, {2, 5});
    EXPECT_EQ(facts.inputTokens, 2);
    EXPECT_EQ(facts.outputTokens, 9);

    // Counts a provider reports as the largest there is saturate, never wrap.
    constexpr std::int64_t most = std::numeric_limits<std::int64_t>::max();
    addTokenUsage(facts, {most, most});
    addTokenUsage(facts, {most, 1});
    EXPECT_EQ(facts.inputTokens, most);
    EXPECT_EQ(facts.outputTokens, most);
    EXPECT_EQ(saturatingAdd(most, most), most);
    EXPECT_EQ(saturatingAdd(3, 4), 7);
}

TEST(ActivityLog, HugeTokenCountsSaturate) {
    setenv("TZ", "UTC", 1);
    tzset();
    ActivityLog log(noon);
    for (int i = 0; i < 2; ++i) {
        ActivityEntry e = entryAt(noon, 5);
        e.facts.inputTokens = std::numeric_limits<std::int64_t>::max();
        e.facts.outputTokens = std::numeric_limits<std::int64_t>::max();
        log.record(e);
    }
    const json::Value out = log.toJson(noon + minutes(1));
    const std::string most = std::to_string(std::numeric_limits<std::int64_t>::max());
    EXPECT_EQ(text(*out.find("today"), "inputTokens"), most);
    EXPECT_EQ(text(*out.find("today"), "outputTokens"), most);
    EXPECT_EQ(text(out.find("hours")->items().back(), "tokens"), most);
}

TEST(ActivityLog, AClockBefore1970CountsItsHours) {
    setenv("TZ", "UTC", 1);
    tzset();
    // 1969-12-31 22:30 UTC: the hour before 1970 and the one before it.
    const Clock::time_point late1969 = Clock::time_point(-std::chrono::minutes(90));
    ActivityLog log(late1969);
    log.record(entryAt(late1969, 5));
    log.record(entryAt(late1969 + minutes(40), 5));
    const json::Value out = log.toJson(late1969 + minutes(45));
    const auto& hoursOut = out.find("hours")->items();
    ASSERT_EQ(hoursOut.size(), 24u);
    EXPECT_EQ(text(hoursOut.back(), "at"), "1969-12-31T23:00:00Z");
    EXPECT_EQ(text(hoursOut.back(), "calls"), "1");
    EXPECT_EQ(text(hoursOut[22], "at"), "1969-12-31T22:00:00Z");
    EXPECT_EQ(text(hoursOut[22], "calls"), "1");
    EXPECT_EQ(text(hoursOut.front(), "calls"), "0");
}

}  // namespace
}  // namespace melvo
