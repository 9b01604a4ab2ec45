#include "reply_text/patterns.hpp"

#include <string>

#include "reply_text/label_words.hpp"

namespace melvo {

namespace {

// The label words as one pattern alternative: (?:歌名|…|(?i:song\s*title)|…).
template <std::size_t N>
std::string alternativesOf(const std::string_view (&words)[N]) {
    std::string out = "(?:";
    for (std::size_t i = 0; i < N; ++i) {
        if (i > 0) out += '|';
        const bool latin = static_cast<unsigned char>(words[i].front()) < 0x80;
        if (latin) out += "(?i:";
        for (char c : words[i]) {
            if (c == ' ') {
                out += R"(\s*)";
            } else {
                out += c;
            }
        }
        if (latin) out += ')';
    }
    return out + ')';
}

std::string labelled(std::string_view label) { return std::string("^").append(label).append(R"(\s*[：:]\s*(.+)$)"); }

std::string labelledPair(std::string_view first, std::string_view second) {
    return std::string("^")
        .append(first)
        .append(R"(\s*[：:]\s*(.+?)\s*[,，、;；/|｜\-–—]?\s*)")
        .append(second)
        .append(R"(\s*[：:]\s*(.+)$)");
}

struct ReplyPatterns {
    RE2 nameQuote{re2::StringPiece(nameQuotePatternText)};
    RE2 listMarker{re2::StringPiece(listMarkerPatternText)};
    RE2 bracketedTitle{re2::StringPiece(bracketedTitlePatternText)};
    RE2 plainTitle{re2::StringPiece(plainTitlePatternText)};
    RE2 idLinePrefix{re2::StringPiece(idLinePrefixPatternText)};
    RE2 labelledSong{labelledPair(alternativesOf(titleLabelWords), alternativesOf(artistLabelWords))};
    RE2 labelledSongReversed{labelledPair(alternativesOf(artistLabelWords), alternativesOf(titleLabelWords))};
    RE2 titleLabel{labelled(alternativesOf(titleLabelWords))};
    RE2 artistLabel{labelled(alternativesOf(artistLabelWords))};
    RE2 quotedBy{re2::StringPiece(quotedByPatternText)};
};

const ReplyPatterns& patterns() {
    static const ReplyPatterns compiled;
    return compiled;
}

// Compiles the patterns during start-up, before any request is served.
[[maybe_unused]] const ReplyPatterns& compiledAtStartUp = patterns();

}  // namespace

const RE2& nameQuotePattern() { return patterns().nameQuote; }
const RE2& listMarkerPattern() { return patterns().listMarker; }
const RE2& bracketedTitlePattern() { return patterns().bracketedTitle; }
const RE2& plainTitlePattern() { return patterns().plainTitle; }
const RE2& idLinePrefixPattern() { return patterns().idLinePrefix; }
const RE2& labelledSongPattern() { return patterns().labelledSong; }
const RE2& labelledSongReversedPattern() { return patterns().labelledSongReversed; }
const RE2& titleLabelPattern() { return patterns().titleLabel; }
const RE2& artistLabelPattern() { return patterns().artistLabel; }
const RE2& quotedByPattern() { return patterns().quotedBy; }

}  // namespace melvo
