#include <chrono>

#include <gtest/gtest.h>

#include "app/startup.hpp"

namespace melvo {
namespace {

using namespace std::chrono_literals;

TEST(Startup, AiTimeoutParsing) {
    const std::pair<std::string_view, std::chrono::milliseconds> cases[] = {
        {"", 30s},      {"0", 30s},         {"-5", 30s},       {"abc", 30s},     {"1.5", 30s},
        {"10s", 30s},   {"+2500", 2500ms},  {"2500", 2500ms},  {"1", 1ms},       {"+", 30s},
        {"- 5", 30s},   {"9223372036854775808", 30s},          {"-9223372036854775808", 30s},
    };
    for (auto [text, want] : cases) EXPECT_EQ(parseAiTimeout(text), want) << text;
    // In range but too long for the clock: the largest usable limit, still
    // leaving room for the client's extra 5 s.
    auto huge = parseAiTimeout("9223372036854775807");
    EXPECT_GT(huge, std::chrono::hours(24 * 365));
    auto deadline = std::chrono::steady_clock::now() + clientLimit(huge);
    EXPECT_GT(deadline, std::chrono::steady_clock::now());
    EXPECT_EQ(clientLimit(2500ms), 7500ms);
}

TEST(Startup, TimeLimitsFallBackOnAnythingButAPositiveNumber) {
    const std::pair<std::string_view, std::chrono::milliseconds> cases[] = {
        {"", 7s}, {"0", 7s}, {"-1", 7s}, {"abc", 7s}, {"250", 250ms}, {"+60000", 60s},
    };
    for (auto [text, want] : cases) EXPECT_EQ(parseTimeLimit(text, 7s), want) << text;
}

TEST(Startup, ListenAddress) {
    EXPECT_EQ(listenAddress("", "3000"), "0.0.0.0:3000");
    EXPECT_EQ(listenAddress("", "8080"), "0.0.0.0:8080");
    EXPECT_EQ(listenAddress(":9000", "8080"), ":9000");
}

}  // namespace
}  // namespace melvo
