#include "ai_check/connection_check.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace melvo {
namespace {

using namespace std::chrono_literals;

TEST(KeyForCheck, TheStoredKeyGoesOnlyWhereItWasStoredFor) {
    AiSettings stored;
    stored.apiUrl = "https://api.example.com/v1/chat/completions";
    stored.apiKey = "sk-stored";
    AiSettings none;
    none.apiUrl = stored.apiUrl;
    struct Case {
        const char* name;
        std::string typed;
        const AiSettings* stored;
        std::string url;
        std::optional<std::string> want;
    };
    const Case cases[] = {
        {"typed, trimmed", "  sk-typed \n", &stored, "https://other.example/v1", "sk-typed"},
        {"stored, same server, other path", "", &stored, "https://api.example.com/v2/messages", "sk-stored"},
        {"stored, white space typed", " \t", &stored, "https://api.example.com/v1", "sk-stored"},
        {"stored, other host", "", &stored, "https://other.example/v1/chat/completions", std::nullopt},
        {"stored, other scheme", "", &stored, "http://api.example.com/v1/chat/completions", std::nullopt},
        {"stored, other port", "", &stored, "https://api.example.com:8443/v1/chat/completions", std::nullopt},
        {"none stored", "", &none, "https://api.example.com/v1/chat/completions", std::nullopt},
    };
    for (const Case& c : cases) EXPECT_EQ(keyForCheck(c.typed, *c.stored, c.url), c.want) << c.name;
}

TEST(CheckWaitLimit, TheTypedLimitThenTheOwnersAtLeast15Seconds) {
    EXPECT_EQ(checkWaitLimit(120, 30s), 120s);
    EXPECT_EQ(checkWaitLimit(5, 30s), 15s);
    EXPECT_EQ(checkWaitLimit(0, 45s), 45s);
    EXPECT_EQ(checkWaitLimit(0, 2s), 15s);
}

}  // namespace
}  // namespace melvo
