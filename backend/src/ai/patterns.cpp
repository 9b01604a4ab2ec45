#include "ai/patterns.hpp"

namespace melvo {

namespace {

struct ReplyPatterns {
    RE2 jsonArray{re2::StringPiece(jsonArrayPatternText)};
    RE2 nameQuote{re2::StringPiece(nameQuotePatternText)};
    RE2 listMarker{re2::StringPiece(listMarkerPatternText)};
    RE2 bracketedTitle{re2::StringPiece(bracketedTitlePatternText)};
    RE2 plainTitle{re2::StringPiece(plainTitlePatternText)};
    RE2 idLinePrefix{re2::StringPiece(idLinePrefixPatternText)};
};

const ReplyPatterns& patterns() {
    static const ReplyPatterns compiled;
    return compiled;
}

// Compiles the patterns during start-up, before any request is served.
[[maybe_unused]] const ReplyPatterns& compiledAtStartUp = patterns();

}  // namespace

const RE2& jsonArrayPattern() { return patterns().jsonArray; }
const RE2& nameQuotePattern() { return patterns().nameQuote; }
const RE2& listMarkerPattern() { return patterns().listMarker; }
const RE2& bracketedTitlePattern() { return patterns().bracketedTitle; }
const RE2& plainTitlePattern() { return patterns().plainTitle; }
const RE2& idLinePrefixPattern() { return patterns().idLinePrefix; }

}  // namespace melvo
