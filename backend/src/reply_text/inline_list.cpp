#include "reply_text/inline_list.hpp"

#include "reply_text/reply_markdown.hpp"
#include "core/text.hpp"

namespace melvo {

namespace {

constexpr std::string_view strongSeparators[] = {"、", "，", ",", "；", ";"};
constexpr std::string_view weakSeparators[] = {"和", "及", " and ", " And ", "&", "＆"};
constexpr std::string_view closingMarks[] = {"。", ".", "！", "!", "？", "?", "…", "~", "～"};
constexpr std::string_view labelColons[] = {"：", ": "};
constexpr std::string_view commentOpeners[] = {"（", "("};

template <std::size_t N>
std::vector<std::string_view> splitOn(std::string_view text, const std::string_view (&separators)[N]) {
    std::vector<std::string_view> out;
    std::size_t start = 0;
    for (std::size_t i = 0; i < text.size();) {
        std::size_t matched = 0;
        for (std::string_view sep : separators) {
            if (text.substr(i).starts_with(sep)) {
                matched = sep.size();
                break;
            }
        }
        if (matched == 0) {
            ++i;
            continue;
        }
        out.push_back(text.substr(start, i - start));
        i += matched;
        start = i;
    }
    out.push_back(text.substr(start));
    return out;
}

std::string cleaned(std::string_view piece) {
    piece = trimSpace(piece);
    for (std::string_view colon : labelColons) {
        const std::size_t at = piece.rfind(colon);
        if (at != std::string_view::npos) piece = trimSpace(piece.substr(at + colon.size()));
    }
    for (bool more = true; more;) {
        more = false;
        for (std::string_view mark : closingMarks) {
            if (piece.ends_with(mark)) {
                piece = trimSpace(piece.substr(0, piece.size() - mark.size()));
                more = true;
            }
        }
    }
    for (std::string_view opener : commentOpeners) {
        const std::size_t at = piece.find(opener);
        if (at != std::string_view::npos && at > 0) piece = trimSpace(piece.substr(0, at));
    }
    return unquoted(piece);
}

// What follows a space counts only before the first weak separator, so that
// "b 和 c" never stands for "c" alone, while "I'd go with Simon & Garfunkel"
// still gives "Simon & Garfunkel".
std::vector<std::string> candidateForms(std::string_view piece, std::size_t suffixesBefore) {
    piece = trimSpace(piece);
    std::vector<std::string> out;
    if (piece.empty()) return out;
    out.push_back(cleaned(piece));
    for (std::size_t at = piece.find(' '); at != std::string_view::npos && at + 1 < suffixesBefore;
         at = piece.find(' ', at + 1)) {
        out.push_back(cleaned(piece.substr(at + 1)));
    }
    return out;
}

}  // namespace

std::vector<InlinePiece> inlineListPieces(std::string_view item) {
    const std::vector<std::string_view> strong = splitOn(item, strongSeparators);
    std::vector<InlinePiece> out;
    for (std::string_view piece : strong) {
        const std::vector<std::string_view> weak = splitOn(piece, weakSeparators);
        if (strong.size() == 1 && weak.size() == 1) return {};
        InlinePiece inlinePiece;
        const std::string_view trimmed = trimSpace(piece);
        inlinePiece.whole = candidateForms(trimmed, trimSpace(weak.front()).size());
        if (weak.size() > 1) {
            for (std::string_view part : weak) inlinePiece.parts.push_back(candidateForms(part, part.size()));
        }
        out.push_back(std::move(inlinePiece));
    }
    return out;
}

}  // namespace melvo
