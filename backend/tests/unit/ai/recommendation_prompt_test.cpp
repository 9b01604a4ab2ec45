#include "ai/recommendation_prompt.hpp"

#include <gtest/gtest.h>

namespace melvo {
namespace {

TEST(RecommendationPromptText, TemplatesHaveTheirExactByteCounts) {
    EXPECT_EQ(freePromptFormat.size(), 416u);
    EXPECT_EQ(candidatePromptFormat.size(), 300u);
}

TEST(BuildRecommendationPrompt, FillsTitleArtistAlbumAndCount) {
    Song song;
    song.title = "晴天";
    song.artist = "周杰伦";
    song.album = "叶惠美";
    const std::string want =
        "我正在听一首歌曲：\n歌名：晴天\n艺术家：周杰伦\n专辑：叶惠美\n\n"
        "请基于这首歌的风格、情感、节奏、年代等特征，推荐 20 首相似的中文歌曲。\n\n"
        "要求：\n"
        "1. 只返回歌曲列表，每行一首，格式：《歌名》- 歌手\n"
        "2. 不要解释，不要编号\n"
        "3. 推荐的歌曲应该在风格、情感或时代上与原歌曲相似\n"
        "4. 尽量推荐知名度适中的歌曲，避免太冷门";
    EXPECT_EQ(buildRecommendationPrompt(20, song), want);
}

TEST(BuildRecommendationPrompt, EmptyAlbumReadsUnknown) {
    Song song;
    song.title = "T";
    song.artist = "A";
    const std::string prompt = buildRecommendationPrompt(5, song);
    EXPECT_NE(prompt.find("\n专辑：未知\n\n"), std::string::npos);
    EXPECT_NE(prompt.find("推荐 5 首"), std::string::npos);
}

TEST(BuildCandidatePrompt, ListsCandidatesWithARealTabUnderALiteralOne) {
    Song current;
    current.title = "晴天";
    current.artist = "周杰伦";
    current.album = "叶惠美";
    const std::vector<Song> candidates = {
        Song{"s1", "稻香", "周杰伦", "魔杰座", "流行", 2008},
        Song{"s2", "遇见", "孙燕姿", "", "", 0},
    };
    const std::string want =
        "我正在听：晴天 - 周杰伦（专辑:叶惠美）\n\n"
        "请只从下面候选歌曲中挑选最多 3 首适合接下来播放的歌曲。\n"
        "候选列表（id\\t歌名 - 歌手（专辑，流派，年份））：\n"
        "s1\t稻香 - 周杰伦（专辑:魔杰座，流派:流行，2008年）\n"
        "s2\t遇见 - 孙燕姿\n\n"
        "只返回 JSON 字符串数组，例如 [\"song-id-1\", \"song-id-2\"]。不要返回候选列表之外的 ID，不要解释。";
    EXPECT_EQ(buildCandidatePrompt(candidates, 3, current), want);
}

}  // namespace
}  // namespace melvo
