#pragma once
// The prompt that asks the model which artists a radio station should move
// on to, built from a cleaned station request.
#include <string>
#include <string_view>

#include "ai/station_request.hpp"

namespace melvo {

// The fixed pieces, in the order they appear in the prompt.
inline constexpr std::string_view stationOpening =
    "我在听一个音乐电台，需要你帮我决定接下来往哪个方向走。\n\n";
inline constexpr std::string_view recentHeader =
    "\n最近播过（从新到旧）：\n";
inline constexpr std::string_view favoritesHeader =
    "\n我常听或收藏的歌手：";
inline constexpr std::string_view playedHeader =
    "\n这个电台前面几轮已经放过这些歌手（它们不在下面的可选名单里）：\n";
inline constexpr std::string_view availableHeader =
    "\n可选的歌手名单：\n";
inline constexpr std::string_view pickRequest =
    "\n请从上面这份名单里挑出最多 %d 位歌手。\n";
inline constexpr std::string_view laterRoundRequest =
    "\n这是第 %d 轮，前面的方向已经放了一段时间，需要换一批歌手：\n风格半径可以比上一轮再放开一点，往相邻的风格、相近的年代走，\n但整体听起来仍然要像同一个电台，不要跳到毫不相干的东西上。\n";
inline constexpr std::string_view firstRoundRequest =
    "\n要求风格、情绪、年代适合接在\"最近播过\"后面继续播。\n";
inline constexpr std::string_view outputRules =
    "\n输出要求：\n1. 只返回 JSON 字符串数组，例如 [\"歌手A\",\"歌手B\"]，不要解释\n2. 名字必须逐字来自上面的可选名单，不要改写、不要合并、不要新增\n3. 按适合程度从高到低排序\n4. 不要全部集中在一个风格上，给电台留一点自然的变化";
inline constexpr std::string_view seedLabel = "电台起点：";
inline constexpr std::string_view listIndent = "  ";
inline constexpr std::string_view nameJoiner = "、";

// Expects a request cleaned by cleanStationRequest: count 1..12, round 1 or
// more, and artists holding only the names still available.
std::string buildStationPrompt(const StationRequest& r);

}  // namespace melvo
