#include "ai/patterns.hpp"

#include <string>

namespace melvo {

namespace {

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
    RE2 labelledSong{labelledPair(titleLabelsText, artistLabelsText)};
    RE2 labelledSongReversed{labelledPair(artistLabelsText, titleLabelsText)};
    RE2 titleLabel{labelled(titleLabelsText)};
    RE2 artistLabel{labelled(artistLabelsText)};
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
