#pragma once
// The words models use to label a title or an artist, in a line ("歌名：晴天")
// or in a table's header row (| 歌名 | 歌手 |). One list serves the line
// patterns and the table reading alike. Where one word holds another, the
// longer comes first, so that a pattern made of them takes the whole label.
// Latin words match without regard to case, and a space in them matches any
// run of white space.
#include <string_view>

namespace melvo {

inline constexpr std::string_view titleLabelWords[] = {"歌曲名称", "歌曲名", "歌名",       "歌曲",      "曲名", "曲目",
                                                       "标题",     "song title", "song name", "title", "song", "track"};
inline constexpr std::string_view artistLabelWords[] = {"歌手", "艺人",   "艺术家", "演唱者",
                                                        "演唱", "原唱", "artist", "singer"};

}  // namespace melvo
