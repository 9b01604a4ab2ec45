#include "chat_api/model_quirks.hpp"

#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

namespace melvo {
namespace {

using Learned = ModelQuirks::Learned;

TEST(ModelQuirks, RemembersPerAddressModelAndKey) {
    ModelQuirks quirks;
    const std::string url = "https://api.example.com/v1/chat/completions";
    EXPECT_EQ(quirks.get(url, "o3", "key-1"), Learned{});
    quirks.remember(url, "o3", "key-1", {.useMaxCompletionTokens = true});
    quirks.remember(url, "o3", "key-1", {.omitTemperature = true});
    quirks.remember(url, "o3", "key-1", {});  // learning nothing forgets nothing
    EXPECT_EQ(quirks.get(url, "o3", "key-1"), (Learned{true, true, false}));
    EXPECT_EQ(quirks.get(url, "gpt-4o", "key-1"), Learned{});
    EXPECT_EQ(quirks.get("https://other.example.com/v1/chat/completions", "o3", "key-1"), Learned{});
    // Another key at the same address and model learned nothing.
    EXPECT_EQ(quirks.get(url, "o3", "key-2"), Learned{});
    EXPECT_EQ(quirks.get(url, "o3", ""), Learned{});
    // Address, model and key do not run together.
    quirks.remember("ab", "c", "k", {.largerOutputBudget = true});
    EXPECT_EQ(quirks.get("a", "bc", "k"), Learned{});
    EXPECT_EQ(quirks.get("ab", "ck", ""), Learned{});
    quirks.remember("x", "nothing learned", "k", {});
    EXPECT_EQ(quirks.size(), 2u);
}

TEST(ModelQuirks, OneKeysLessonNeverReachesAnotherKey) {
    // Another platform user's check, with their key, against the owner's
    // address and model.
    ModelQuirks quirks;
    const std::string url = "http://127.0.0.1:8000/v1/chat/completions";
    quirks.remember(url, "qwen3", "visitor-key", {.disableThinking = true});
    EXPECT_EQ(quirks.get(url, "qwen3", "owner-key"), Learned{});
    EXPECT_EQ(quirks.get(url, "qwen3", "visitor-key"), Learned{.disableThinking = true});
}

TEST(ModelQuirks, ARefusedQuirkIsForgotten) {
    ModelQuirks quirks;
    quirks.remember("u", "m", "k", {.omitTemperature = true, .disableThinking = true});
    quirks.forget("u", "m", "k", {.disableThinking = true});
    EXPECT_EQ(quirks.get("u", "m", "k"), Learned{.omitTemperature = true});
    quirks.forget("u", "m", "other", {.omitTemperature = true});  // another key's entry stays
    EXPECT_EQ(quirks.get("u", "m", "k"), Learned{.omitTemperature = true});
    quirks.forget("u", "m", "k", {.omitTemperature = true});
    EXPECT_EQ(quirks.get("u", "m", "k"), Learned{});
    EXPECT_EQ(quirks.size(), 0u) << "an entry with nothing left goes";
}

TEST(ModelQuirks, TheKeyIsNeverKept) {
    // The fingerprint is salted per memory: two memories share none.
    ModelQuirks a, b;
    a.remember("u", "m", "sk-secret-key-123456", {.streamReply = true});
    b.remember("u", "m", "sk-secret-key-123456", {.streamReply = true});
    EXPECT_EQ(a.get("u", "m", "sk-secret-key-123456"), Learned{.streamReply = true});
    EXPECT_EQ(b.get("u", "m", "sk-secret-key-1234567"), Learned{});
}

TEST(ModelQuirks, LeastRecentlyUsedGoesFirst) {
    ModelQuirks quirks(2);
    const Learned some{.omitTemperature = true};
    quirks.remember("u", "a", "k", some);
    quirks.remember("u", "b", "k", some);
    EXPECT_EQ(quirks.get("u", "a", "k"), some);  // a is now the more recent
    quirks.remember("u", "c", "k", some);
    EXPECT_EQ(quirks.size(), 2u);
    EXPECT_EQ(quirks.get("u", "b", "k"), Learned{});
    EXPECT_EQ(quirks.get("u", "a", "k"), some);
    EXPECT_EQ(quirks.get("u", "c", "k"), some);

    ModelQuirks none(0);
    none.remember("u", "a", "k", some);
    EXPECT_EQ(none.size(), 0u);
}

// Concurrent use (the sanitizer runs watch for races); the bound holds.
TEST(ModelQuirks, ManyThreadsStayWithinTheBound) {
    ModelQuirks quirks;
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([&quirks, t] {
            for (int i = 0; i < 2000; ++i) {
                const std::string model = "m" + std::to_string((i * 7 + t) % 400);
                quirks.remember("https://h/v1", model, "k", {.largerOutputBudget = true});
                quirks.get("https://h/v1", "m" + std::to_string(i % 400), "k");
            }
        });
    }
    for (auto& th : threads) th.join();
    EXPECT_EQ(quirks.size(), ModelQuirks::defaultCapacity);
}

}  // namespace
}  // namespace melvo
