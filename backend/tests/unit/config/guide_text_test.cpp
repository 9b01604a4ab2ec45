#include "config/guide_text.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/text.hpp"

namespace melvo {
namespace {

std::vector<std::string> lines() {
    std::vector<std::string> out;
    std::string_view rest = configGuideText;
    while (!rest.empty()) {
        const auto nl = rest.find('\n');
        if (nl == std::string_view::npos) {
            out.emplace_back(rest);  // an unterminated last line: caught below
            break;
        }
        out.emplace_back(rest.substr(0, nl));
        rest.remove_prefix(nl + 1);
    }
    return out;
}

// Columns on screen: CJK and full-width characters take two.
std::size_t displayWidth(std::string_view s) {
    std::size_t width = 0;
    while (!s.empty()) {
        const std::size_t n = utf8SequenceLength(s);
        width += n >= 3 ? 2 : 1;
        s.remove_prefix(n == 0 ? 1 : n);
    }
    return width;
}

std::size_t indexOf(const std::vector<std::string>& all, std::string_view line) {
    for (std::size_t i = 0; i < all.size(); ++i) {
        if (all[i] == line) return i;
    }
    return all.size();
}

TEST(ConfigGuideText, PlainUtf8LinesWithoutTabs) {
    EXPECT_TRUE(isValidUtf8(configGuideText));
    EXPECT_EQ(configGuideText.find('\t'), std::string_view::npos);
    EXPECT_EQ(configGuideText.find('\r'), std::string_view::npos);
    EXPECT_FALSE(configGuideText.starts_with("\xEF\xBB\xBF"));
    EXPECT_TRUE(configGuideText.ends_with("\n"));
    EXPECT_FALSE(configGuideText.ends_with("\n\n"));
    for (const std::string& line : lines()) EXPECT_FALSE(line.ends_with(" ")) << line;
}

TEST(ConfigGuideText, HeadingsUnderlinedToTheirWidthInOrder) {
    const auto all = lines();
    ASSERT_GE(all.size(), 2u);
    EXPECT_EQ(all[0], "Melvo 配置说明");
    EXPECT_EQ(all[1], std::string(14, '='));

    std::size_t previous = 1;
    for (const char* heading : {"改完之后怎么生效", "字段说明"}) {
        const std::size_t at = indexOf(all, heading);
        ASSERT_LT(at + 1, all.size()) << heading;
        EXPECT_GT(at, previous) << heading;
        EXPECT_EQ(all[at + 1], std::string(displayWidth(heading), '-')) << heading;
        previous = at;
    }
    EXPECT_EQ(displayWidth("改完之后怎么生效"), 16u);
}

TEST(ConfigGuideText, EntriesAtMarginWithIndentedExplanations) {
    const auto all = lines();
    const char* sectionOne[] = {"改的是 serverUrl / username / password", "改的是 aiRecommendation"};
    const char* sectionTwo[] = {"serverUrl / username / password", "aiRecommendation.provider",
                                "aiRecommendation.apiUrl",         "aiRecommendation.apiKey",
                                "aiRecommendation.model",          "AI 电台什么时候算开启",
                                "不开 AI 也能用电台模式"};
    std::size_t previous = indexOf(all, "改完之后怎么生效");
    auto check = [&](const char* entry) {
        const std::size_t at = indexOf(all, entry);
        ASSERT_LT(at + 1, all.size()) << entry;
        EXPECT_GT(at, previous) << entry;
        EXPECT_EQ(all[at - 1], "") << entry;
        EXPECT_TRUE(all[at + 1].starts_with("    ") && all[at + 1][4] != ' ') << entry;
        previous = at;
    };
    for (const char* e : sectionOne) check(e);
    EXPECT_GT(indexOf(all, "字段说明"), previous);
    previous = indexOf(all, "字段说明");
    for (const char* e : sectionTwo) check(e);
    // The closing line stands at the margin after the last entry.
    ASSERT_FALSE(all.empty());
    EXPECT_NE(all.back().front(), ' ');
    EXPECT_GT(all.size() - 1, previous);
}

TEST(ConfigGuideText, NamesTheKeysAndWaysItTalksAbout) {
    for (const char* needle : {"懒猫网盘", "应用文稿 -> Melvo音乐", "  1. ", "  2. ", "服务器与 AI 设置",
                               "/v1/chat/completions", "/v1/messages", "\"enabled\": false", "4533"}) {
        EXPECT_NE(configGuideText.find(needle), std::string_view::npos) << needle;
    }
}

}  // namespace
}  // namespace melvo
