#pragma once
// Names or ids given inline, in one sentence: "推荐：陈绮贞、苏打绿和草东没有派对。",
// "Try Phoenix, Daughter and Bon Iver." Only the parsers that keep offered
// names alone may read a line this way, since a piece may be any words.
#include <string>
#include <string_view>
#include <vector>

namespace melvo {

// One piece between the strong separators ("、" "，" "," ";" "；"). `whole` is
// the piece's candidate forms; `parts` the candidate forms of each part of it
// between the weak separators ("和" "及" " and " "&" "＆"), to try when the
// whole piece names nothing offered ("Simon & Garfunkel" stays one name).
struct InlinePiece {
    std::vector<std::string> whole;
    std::vector<std::vector<std::string>> parts;
};

// The pieces of a list item, in order. A piece's candidate forms, in order:
// it trimmed, without a label before a colon, closing punctuation, a comment
// in brackets and quotes; then the same for what follows each space in it
// ("Try Phoenix" gives "Phoenix"), for the whole piece only up to its first
// weak separator. No pieces when the item holds no separator.
std::vector<InlinePiece> inlineListPieces(std::string_view item);

}  // namespace melvo
