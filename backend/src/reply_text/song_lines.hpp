#pragma once
// The line forms in which models write a song: 《title》- artist, title -
// artist, "Title" by Artist, 歌名：… 歌手：…, a table row, a JSON object.
#include <optional>
#include <string>
#include <string_view>

#include "reply_text/reply_markdown.hpp"
#include "reply_text/song.hpp"
#include "reply_text/json_arrays.hpp"

namespace melvo {

// The title and artist one line gives, or nothing. Tried in order: a JSON
// object; 歌名：… 歌手：… (either order); 《title》- artist anywhere in the line;
// "Title" by Artist; [n.] title - artist, where the title ends at the first
// dash. A line that ends with a colon introduces a list and gives nothing. The
// first form that matches decides: when its title or artist comes out empty,
// the line gives nothing. The title loses quotes and anything up to a "："; the
// artist loses quotes, a comment after "：", ": ", "(", "（", "，", "|" or "｜",
// and a further field after a dash (" - 《album》", " — (2004)"). The dash
// between title and artist may be "-", "–", "—", "——" or "--".
std::optional<Song> readSongLine(std::string_view line);

// The song of a table row: the title and artist columns when the header names
// them, else the first two cells that are not numbering.
std::optional<Song> readSongRow(const ReplyLine& row);

// The song of an array element: a string read as a line; an object's title
// (or its name, when it has an artist) and artist (or its name, when it has a
// title).
std::optional<Song> readSongElement(const ReplyElement& element);

// A line that holds only a title (歌名：…) or only an artist (歌手：…), as
// models write a song over two lines.
struct SongLabel {
    enum class Kind { none, title, artist };
    Kind kind = Kind::none;
    std::string text;
};
SongLabel readSongLabel(std::string_view line);

}  // namespace melvo
