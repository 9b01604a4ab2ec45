#include "ai_check/model_list.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace melvo {
namespace {

TEST(ReadModelPage, PagesAndPrefixes) {
    auto page = readModelPage(
        R"({"data":[{"type":"model","id":"claude-b"},{"id":"claude-a"}],"has_more":true,"first_id":"claude-b","last_id":"claude-a"})");
    ASSERT_TRUE(page);
    EXPECT_EQ(page->ids, (std::vector<std::string>{"claude-b", "claude-a"}));
    EXPECT_EQ(page->nextAfter, "claude-a");
    page = readModelPage(R"({"data":[{"id":"x"}],"has_more":false,"last_id":"x"})");
    ASSERT_TRUE(page);
    EXPECT_EQ(page->nextAfter, std::nullopt);
    EXPECT_EQ(readModelIds(R"({"object":"list","data":[{"id":"models/gemini-2.5-flash"},{"id":"models/gemini-2.0"}]})"),
              (std::vector<std::string>{"gemini-2.0", "gemini-2.5-flash"}));
    EXPECT_EQ(readModelIds(R"({"models":[{"name":"models/gemini-pro"}]})"), std::vector<std::string>{"gemini-pro"});
}

TEST(ReadModelIds, SortedUniqueAndBounded) {
    EXPECT_EQ(readModelIds(R"({"object":"list","data":[{"id":"b"},{"id":"a"},{"id":"b"},{"id":" "},{"x":1}]})"),
              (std::vector<std::string>{"a", "b"}));
    EXPECT_EQ(readModelIds(R"({"models":[{"id":"m"}]})"), std::vector<std::string>{"m"});
    EXPECT_EQ(readModelIds(R"({"error":"no"})"), std::nullopt);
    EXPECT_EQ(readModelIds("<html>"), std::nullopt);
    std::string many = R"({"data":[)";
    for (int i = 0; i < 300; ++i) many += (i ? "," : "") + std::string(R"({"id":"m)") + std::to_string(1000 + i) + "\"}";
    many += "]}";
    EXPECT_EQ(readModelIds(many)->size(), 200u);
    // A provider that lists the key it was given among its models.
    EXPECT_EQ(readModelIds(R"({"data":[{"id":"gpt-a"},{"id":"sk-listed-12345"},{"id":"ft:sk-listed-12345"}]})",
                           "sk-listed-12345"),
              (std::vector<std::string>{"***", "ft:***", "gpt-a"}));
    // The ids of several pages together are all kept: the check compares the
    // owner's model with every one.
    std::vector<std::string> pages;
    for (int i = 0; i < 300; ++i) pages.push_back("m" + std::to_string(1299 - i));
    pages.push_back("m1000");
    pages.push_back("sk-listed-12345");
    const std::vector<std::string> all = readModelIds(pages, "sk-listed-12345");
    EXPECT_EQ(all.size(), 301u);
    EXPECT_EQ(all.front(), "***");
    EXPECT_EQ(all[1], "m1000");
    EXPECT_EQ(all.back(), "m1299");
}

}  // namespace
}  // namespace melvo
