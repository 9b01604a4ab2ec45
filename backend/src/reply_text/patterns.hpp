#pragma once
// The regular expressions of the reply parsers, compiled once when the
// process starts and shared read-only by every request (RE2 matching is safe
// from many threads at once).
#include <re2/re2.h>

#include <string_view>

namespace melvo {

// Between our views and RE2's pieces, without copying.
inline re2::StringPiece piece(std::string_view s) { return re2::StringPiece(s.data(), s.size()); }
inline std::string_view view(re2::StringPiece s) { return std::string_view(s.data(), s.size()); }

// Quote marks and white space at the start, or quote marks, white space and
// commas at the end, around a name on a line.
inline constexpr std::string_view nameQuotePatternText = R"(^["'“”‘’\s]+|["'“”‘’\s,，、]+$)";
// A list marker at the start of a line: "1." "2、" "3)" "4]" "-" "*" "•".
inline constexpr std::string_view listMarkerPatternText = R"(^\s*(?:\d+\s*[.、)\]]|[-*•])\s*)";
// 《title》- artist anywhere in a line; the title as short as possible. The
// dash may be "-", "–", "—", "——" or "--".
inline constexpr std::string_view bracketedTitlePatternText = R"([《【](.+?)[》】]\s*(?:——|--|[-–—])\s*(.+))";
// [n.] title - artist from the start; the title ends at the first dash that
// can be followed by an artist.
inline constexpr std::string_view plainTitlePatternText = R"(^\s*(?:\d+[.、)]\s*)?(.+?)\s*(?:——|--|[-–—])\s*(.+))";
// Numbering, bullets and white space before an id on a line.
inline constexpr std::string_view idLinePrefixPatternText = R"(^[-*\d.、\s]+)";

// "Title" by Artist, the title in quotes, title brackets or *emphasis*.
inline constexpr std::string_view quotedByPatternText = R"(^["“‘'《「『*](.+?)["”’'》」』*]\s*,?\s+(?i:by)\s+(.+)$)";

const RE2& nameQuotePattern();
const RE2& listMarkerPattern();
const RE2& bracketedTitlePattern();
const RE2& plainTitlePattern();
const RE2& idLinePrefixPattern();
// 歌名：title 歌手：artist from the start of a line, either colon, with an
// optional separator (comma, slash, bar, dash) between the two.
const RE2& labelledSongPattern();
// 歌手：artist 歌名：title (group 1 the artist, group 2 the title).
const RE2& labelledSongReversedPattern();
// A line that holds only a title ("歌名：晴天"), or only an artist.
const RE2& titleLabelPattern();
const RE2& artistLabelPattern();
const RE2& quotedByPattern();

}  // namespace melvo
