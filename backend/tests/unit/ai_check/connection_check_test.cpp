#include "ai_check/connection_check.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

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
        bool storedKeyWithheld = false;
    };
    const Case cases[] = {
        {"typed, trimmed", "  sk-typed \n", &stored, "https://other.example/v1", "sk-typed"},
        {"stored, same server, other path", "", &stored, "https://api.example.com/v2/messages", "sk-stored"},
        {"stored, white space typed", " \t", &stored, "https://api.example.com/v1", "sk-stored"},
        {"stored, other host", "", &stored, "https://other.example/v1/chat/completions", std::nullopt},
        {"stored, other scheme", "", &stored, "http://api.example.com/v1/chat/completions", std::nullopt},
        {"stored, other port", "", &stored, "https://api.example.com:8443/v1/chat/completions", std::nullopt},
        {"none stored", "", &none, "https://api.example.com/v1/chat/completions", std::nullopt},
        // A model on the home network may go without a key.
        {"local, none stored", "", &none, "http://192.168.1.20:11434/v1/chat/completions", ""},
        {"local, the stored key kept back", "", &stored, "http://192.168.1.20:11434/v1/chat/completions", "", true},
    };
    for (const Case& c : cases) {
        const auto got = keyForCheck(c.typed, *c.stored, c.url);
        EXPECT_EQ(got ? std::optional<std::string>(got->key) : std::nullopt, c.want) << c.name;
        if (got) {
            EXPECT_EQ(got->storedKeyWithheld, c.storedKeyWithheld) << c.name;
        }
    }
}

TEST(CheckWaitLimit, TheTypedLimitThenTheOwnersAtLeast15Seconds) {
    EXPECT_EQ(checkWaitLimit(120, 30s), 120s);
    EXPECT_EQ(checkWaitLimit(5, 30s), 15s);
    EXPECT_EQ(checkWaitLimit(0, 45s), 45s);
    EXPECT_EQ(checkWaitLimit(0, 2s), 15s);
}

TEST(CheckRecordNote, WhatASuccessFoundElseTheVerdict) {
    AiCheckReport report;
    report.verdict.ok = true;
    report.verdict.message = "连接正常。";
    EXPECT_EQ(checkRecordNote(report, "m"), "连接正常。");  // no list came
    report.models = std::vector<std::string>{"gpt-4o", "gpt-4o-mini"};
    EXPECT_EQ(checkRecordNote(report, "gpt-4o-mini"), "模型列表 2 个，gpt-4o-mini 在其中");
    EXPECT_EQ(checkRecordNote(report, "gpt-5"), "模型列表 2 个，没有 gpt-5");
    EXPECT_EQ(checkRecordNote(report, ""), "模型列表 2 个");
    report.verdict.ok = false;
    report.verdict.message = "API Key 被拒绝（HTTP 401）。";
    EXPECT_EQ(checkRecordNote(report, "gpt-4o"), "API Key 被拒绝（HTTP 401）。");
}


}  // namespace
}  // namespace melvo
