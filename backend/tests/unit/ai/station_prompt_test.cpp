#include "ai/station_prompt.hpp"

#include <gtest/gtest.h>

namespace melvo {
namespace {

TEST(StationPromptText, FixedPiecesHaveTheirExactByteCounts) {
    EXPECT_EQ(stationOpening.size(), 83u);
    EXPECT_EQ(recentHeader.size(), 35u);
    EXPECT_EQ(favoritesHeader.size(), 31u);
    EXPECT_EQ(playedHeader.size(), 95u);
    EXPECT_EQ(availableHeader.size(), 26u);
    EXPECT_EQ(pickRequest.size(), 57u);
    EXPECT_EQ(laterRoundRequest.size(), 266u);
    EXPECT_EQ(firstRoundRequest.size(), 76u);
    EXPECT_EQ(outputRules.size(), 303u);
}

StationRequest minimal() {
    StationRequest r;
    r.seed.title = "晴天";
    r.seed.artist = "周杰伦";
    r.artists = {"陈奕迅", "孙燕姿"};
    r.round = 1;
    r.count = 6;
    return r;
}

const std::string outputRulesText =
    "\n输出要求：\n"
    "1. 只返回 JSON 字符串数组，例如 [\"歌手A\",\"歌手B\"]，不要解释\n"
    "2. 名字必须逐字来自上面的可选名单，不要改写、不要合并、不要新增\n"
    "3. 按适合程度从高到低排序\n"
    "4. 不要全部集中在一个风格上，给电台留一点自然的变化";

TEST(BuildStationPrompt, FirstRoundWithOnlyTheRequiredPieces) {
    const std::string want =
        "我在听一个音乐电台，需要你帮我决定接下来往哪个方向走。\n\n"
        "电台起点：晴天 - 周杰伦\n"
        "\n可选的歌手名单：\n陈奕迅\n孙燕姿\n"
        "\n请从上面这份名单里挑出最多 6 位歌手。\n"
        "\n要求风格、情绪、年代适合接在\"最近播过\"后面继续播。\n" +
        outputRulesText;
    EXPECT_EQ(buildStationPrompt(minimal()), want);
}

TEST(BuildStationPrompt, LaterRoundWithEveryPiece) {
    StationRequest r = minimal();
    r.seed.album = "叶惠美";
    r.seed.genre = "流行";
    r.seed.year = 3000;  // the seed's year is shown unchecked
    r.recent = {Song{"", "稻香", "周杰伦", "", "", 2008}, Song{"", "遇见", "孙燕姿", "", "", 0}};
    r.favorites = {"王菲", "林俊杰"};
    r.played = {"五月天", "蔡依林"};
    r.round = 12;
    r.count = 12;
    const std::string want =
        "我在听一个音乐电台，需要你帮我决定接下来往哪个方向走。\n\n"
        "电台起点：晴天 - 周杰伦（专辑:叶惠美，流派:流行，3000年）\n"
        "\n最近播过（从新到旧）：\n"
        "  稻香 - 周杰伦（2008年）\n"
        "  遇见 - 孙燕姿\n"
        "\n我常听或收藏的歌手：王菲、林俊杰\n"
        "\n这个电台前面几轮已经放过这些歌手（它们不在下面的可选名单里）：\n"
        "  五月天、蔡依林\n"
        "\n可选的歌手名单：\n陈奕迅\n孙燕姿\n"
        "\n请从上面这份名单里挑出最多 12 位歌手。\n"
        "\n这是第 12 轮，前面的方向已经放了一段时间，需要换一批歌手：\n"
        "风格半径可以比上一轮再放开一点，往相邻的风格、相近的年代走，\n"
        "但整体听起来仍然要像同一个电台，不要跳到毫不相干的东西上。\n" +
        outputRulesText;
    EXPECT_EQ(buildStationPrompt(r), want);
}

TEST(BuildStationPrompt, RoundAndPlayedDecideThePlayedPieceAndTheRequestForm) {
    const std::string playedMarker = "这个电台前面几轮已经放过这些歌手";
    const std::string firstForm = "\n要求风格、情绪、年代适合接在\"最近播过\"后面继续播。\n";
    struct Case {
        std::int64_t round;
        std::vector<std::string> played;
        bool wantPlayed;
        std::string wantRequest;
    };
    const Case cases[] = {
        {1, {"五月天"}, false, firstForm},
        {2, {}, false, "\n这是第 2 轮，前面的方向已经放了一段时间"},
        {2, {"五月天"}, true, "\n这是第 2 轮，"},
    };
    for (const Case& c : cases) {
        StationRequest r = minimal();
        r.round = c.round;
        r.played = c.played;
        const std::string prompt = buildStationPrompt(r);
        EXPECT_EQ(prompt.find(playedMarker) != std::string::npos, c.wantPlayed) << c.round;
        EXPECT_NE(prompt.find(c.wantRequest), std::string::npos) << c.round;
        EXPECT_EQ(prompt.find(firstForm) != std::string::npos, c.round == 1) << c.round;
    }
}

TEST(BuildStationPrompt, PastesBrowserTextWithoutReadingPlaceholders) {
    StationRequest r = minimal();
    r.seed.title = "100%d";
    r.artists = {"%s%d"};
    const std::string prompt = buildStationPrompt(r);
    EXPECT_NE(prompt.find("电台起点：100%d - 周杰伦\n"), std::string::npos);
    EXPECT_NE(prompt.find("\n可选的歌手名单：\n%s%d\n\n请从上面这份名单里挑出最多 6 位歌手。"), std::string::npos);
}

}  // namespace
}  // namespace melvo
