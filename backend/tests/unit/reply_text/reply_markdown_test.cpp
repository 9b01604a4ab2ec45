#include "reply_text/reply_markdown.hpp"

#include <gtest/gtest.h>

namespace melvo {
namespace {

TEST(ListItemText, TakesOffMarkersAndEmphasis) {
    const std::pair<std::string, std::string> cases[] = {
        {"  1. 晴天 - 周杰伦 ", "晴天 - 周杰伦"},
        {"- **稻香** — 周杰伦", "稻香 — 周杰伦"},
        {"**1.** 晴天", "晴天"},
        {"**晴天**", "晴天"},
        {"- *Yellow* by Coldplay", "*Yellow* by Coldplay"},
        {"+ `s-9`", "s-9"},
        {"（3）江南", "江南"},
        {"### 2) 十年", "十年"},
        {"> 后来", "后来"},
        {"2024xyz", "2024xyz"},
        {"+44", "+44"},
        {"#1 晴天", "#1 晴天"},
        {"", ""},
    };
    for (const auto& [line, want] : cases) EXPECT_EQ(listItemText(line), want) << line;
}

TEST(Unquoted, TakesOffWholePairsOnly) {
    const std::pair<std::string, std::string> cases[] = {
        {"\"晴天\"", "晴天"},
        {" “《晴天》” ", "晴天"},
        {"【稻香】", "稻香"},
        {"\"A\" - \"B\"", "\"A\" - \"B\""},
        {"《A》与《B》", "《A》与《B》"},
        {"\"", "\""},
        {"\"\"", ""},
        {"'Round Midnight", "'Round Midnight"},
    };
    for (const auto& [text, want] : cases) EXPECT_EQ(unquoted(text), want) << text;
}

TEST(ForEachReplyLine, LeavesOutHeadersAndSeparatorsOfTables) {
    struct Seen {
        std::string text;
        bool tableRow;
        std::vector<std::string> cells;
        int title, artist, id;
        bool operator==(const Seen&) const = default;
    };
    const auto seen = [](std::string_view reply) {
        std::vector<Seen> out;
        forEachReplyLine(reply, [&](const ReplyLine& l) {
            out.push_back({std::string(l.text), l.tableRow, l.cells, l.columns.title, l.columns.artist, l.columns.id});
        });
        return out;
    };
    // A row of labels is a header wherever it stands, even repeated in a table.
    EXPECT_EQ(seen("好的：\n| # | 歌名 | 歌手 |\n|---|:--|--:|\n| 1 | **晴天** | 周杰伦 |\n歌手 | 歌名\n| 周杰伦 | 稻香 |\n\n完"),
              (std::vector<Seen>{{"好的：", false, {}, -1, -1, -1},
                                 {"| 1 | **晴天** | 周杰伦 |", true, {"1", "晴天", "周杰伦"}, 1, 2, -1},
                                 {"| 周杰伦 | 稻香 |", true, {"周杰伦", "稻香"}, 1, 0, -1},
                                 {"", false, {}, -1, -1, -1},
                                 {"完", false, {}, -1, -1, -1}}));
    // A header row of labels without a separator under it; an ID column.
    EXPECT_EQ(seen("| 歌手 | 歌曲 | 歌曲ID |\n| 周杰伦 | 晴天 | s1 |"),
              (std::vector<Seen>{{"| 周杰伦 | 晴天 | s1 |", true, {"周杰伦", "晴天", "s1"}, 1, 0, 2}}));
    // No table: a bar inside a line, a markdown rule.
    EXPECT_EQ(seen("a | b\n---"), (std::vector<Seen>{{"a | b", false, {}, -1, -1, -1}, {"---", false, {}, -1, -1, -1}}));
}

}  // namespace
}  // namespace melvo
