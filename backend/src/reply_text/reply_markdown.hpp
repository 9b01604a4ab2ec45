#pragma once
// A model's reply read line by line as the markdown models write: list
// markers and emphasis around an item, quotes around a text, and tables with
// their header rows. The parsers decide what a line may give; this only reads.
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>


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
    std::vector<std::string> cells;  // without emphasis and quotes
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
// taken off ("…" “…” ‘…’ '…' 《…》 「…」 『…』 【…】 `…` 〈…〉 〔…〕 […], and the
// one-sided “…“ ”…” ＂…＂ some models write), however many.
std::string unquoted(std::string_view text);

// The cells of a table row to try, in order: only the preferred column's when
// the header named one (a comment column may name anything), else all from
// left to right with numbering cells ("1", "2.", "#3") last.
std::vector<std::string_view> cellsInOrder(const ReplyLine& row, int preferredColumn);

// A cell that only numbers its row: "1", "2.", "3)", "4、", "#5".
bool isNumberingCell(std::string_view cell);

}  // namespace melvo
