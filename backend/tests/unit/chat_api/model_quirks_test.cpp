#include "chat_api/model_quirks.hpp"

#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

namespace melvo {
namespace {

using Learned = ModelQuirks::Learned;

TEST(ModelQuirks, RemembersPerAddressAndModel) {
    ModelQuirks quirks;
    const std::string url = "https://api.example.com/v1/chat/completions";
    EXPECT_EQ(quirks.get(url, "o3"), Learned{});
    quirks.remember(url, "o3", {.useMaxCompletionTokens = true});
    quirks.remember(url, "o3", {.omitTemperature = true});
    quirks.remember(url, "o3", {});  // learning nothing forgets nothing
    EXPECT_EQ(quirks.get(url, "o3"), (Learned{true, true, false}));
    EXPECT_EQ(quirks.get(url, "gpt-4o"), Learned{});
    EXPECT_EQ(quirks.get("https://other.example.com/v1/chat/completions", "o3"), Learned{});
    // Address and model do not run together.
    quirks.remember("ab", "c", {.largerOutputBudget = true});
    EXPECT_EQ(quirks.get("a", "bc"), Learned{});
    quirks.remember("x", "nothing learned", {});
    EXPECT_EQ(quirks.size(), 2u);
}

TEST(ModelQuirks, LeastRecentlyUsedGoesFirst) {
    ModelQuirks quirks(2);
    const Learned some{.omitTemperature = true};
    quirks.remember("u", "a", some);
    quirks.remember("u", "b", some);
    EXPECT_EQ(quirks.get("u", "a"), some);  // a is now the more recent
    quirks.remember("u", "c", some);
    EXPECT_EQ(quirks.size(), 2u);
    EXPECT_EQ(quirks.get("u", "b"), Learned{});
    EXPECT_EQ(quirks.get("u", "a"), some);
    EXPECT_EQ(quirks.get("u", "c"), some);

    ModelQuirks none(0);
    none.remember("u", "a", some);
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
                quirks.remember("https://h/v1", model, {.largerOutputBudget = true});
                quirks.get("https://h/v1", "m" + std::to_string(i % 400));
            }
        });
    }
    for (auto& th : threads) th.join();
    EXPECT_EQ(quirks.size(), ModelQuirks::defaultCapacity);
}

}  // namespace
}  // namespace melvo
