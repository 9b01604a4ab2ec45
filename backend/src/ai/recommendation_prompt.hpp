#pragma once
// The two recommendation prompts: free suggestions like the current song, or
// picks among songs of the user's own library.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "reply_text/song.hpp"

namespace melvo {

// Title, artist, album (or "未知") and count, in that order.
inline constexpr std::string_view freePromptFormat =
    "我正在听一首歌曲：\n歌名：%s\n艺术家：%s\n专辑：%s\n\n请基于这首歌的风格、情感、节奏、年代等特征，推荐 %d 首相似的中文歌曲。\n\n要求：\n1. 只返回歌曲列表，每行一首，格式：《歌名》- 歌手\n2. 不要解释，不要编号\n3. 推荐的歌曲应该在风格、情感或时代上与原歌曲相似\n4. 尽量推荐知名度适中的歌曲，避免太冷门";
inline constexpr std::string_view unknownAlbum = "未知";

// The header line of the candidate list shows a backslash and "t" where each
// candidate line below it has a real tab.
inline constexpr std::string_view candidatePromptFormat =
    "我正在听：%s\n\n请只从下面候选歌曲中挑选最多 %d 首适合接下来播放的歌曲。\n候选列表（id\\t歌名 - 歌手（专辑，流派，年份））：\n%s\n\n只返回 JSON 字符串数组，例如 [\"song-id-1\", \"song-id-2\"]。不要返回候选列表之外的 ID，不要解释。";

// `count` already adjusted; `song` already cleaned.
std::string buildRecommendationPrompt(std::int64_t count, const Song& song);

// One line "id<TAB>describe" per candidate, after the current song and count.
std::string buildCandidatePrompt(const std::vector<Song>& candidates, std::int64_t count, const Song& song);

}  // namespace melvo
