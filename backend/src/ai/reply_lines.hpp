#pragma once
// A model's reply read line by line, the way models write lists: list
// markers and markdown emphasis around an item, markdown tables, and the
// line forms of a song (《title》- artist, title - artist, "Title" by Artist,
// 歌名：… 歌手：…). The parsers decide what a line may give; this only reads.
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "ai/song.hpp"
#include "ai/string_array.hpp"

namespace melvo {

// Which cell of a table row holds what, as its header row says; -1 when the
// header does not say or there is none.
struct TableColumns {
    int title = -1;
    int artist = -1;
    int id = -1;
};

// One line of a reply. A data row of a markdown table comes with its cells;
// header and separator rows are never handed out.
struct ReplyLine {
    std::string_view text;  // as written, without its line feed
    bool tableRow = false;
    std::vector<std::string> cells;  // cleaned as by cellText
    TableColumns columns;
};

// Calls fn for each line of text (split at line feeds), leaving out the header
// and separator rows of markdown tables. A row is a table row when it begins
// with "|", or holds a "|" within a table whose separator row has been seen.
// A header is the row just before a separator row, or, wherever it stands, a
// row of labels (| 歌名 | 歌手 |).
void forEachReplyLine(std::string_view text, const std::function<void(const ReplyLine&)>& fn);

// A line as a list item: trimmed, without markdown heading marks, without a
// list marker ("1." "2、" "3)" "-" "*" "•" "+" "(4)"), with bold and code marks
// ("**" "__" "`") taken out wherever they stand.
std::string listItemText(std::string_view line);

// Trimmed, with each pair of quotes or title brackets around the whole text
// taken off ("…" “…” ‘…’ '…' 《…》 「…」 『…』 【…】), however many.
std::string unquoted(std::string_view text);

// The cells of a table row to try, in order: only the preferred column's when
// the header named one (a comment column may name anything), else all from
// left to right with numbering cells ("1", "2.", "#3") last.
std::vector<std::string_view> cellsInOrder(const ReplyLine& row, int preferredColumn);

// The title and artist one line gives, or nothing. Tried in order: a JSON
// object; 歌名：… 歌手：… (either order); 《title》- artist anywhere in the line;
// "Title" by Artist; [n.] title - artist, where the title ends at the first
// dash. A line that ends with a colon introduces a list and gives nothing. The
// first form that matches decides: when its title or artist comes out empty,
// the line gives nothing. The title loses quotes and anything up to a "："; the
// artist loses quotes and a comment after "：", ": ", "(", "（", "，" or " | ".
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
