/*
 * Ranks brotli and gzip by the weights an Accept-Encoding header gives them. The text is split at
 * commas, each piece is parsed into a coding and a weight, and acceptedCodings merges the pieces
 * into one weight per coding before it orders them. chooseCoding and codingsForWholeFile build on
 * that list; the latter tests range, size and content type first, so the header is not parsed for
 * a file that goes out unchanged anyway. Parsing works on views into the caller's text, and no
 * state is kept between calls.
 */
#include "static/accept_encoding.hpp"

#include <algorithm>
#include <array>
#include <optional>

#include "core/text.hpp"

namespace melvo {

namespace {

constexpr int fullWeight = 1000;  // weights are kept in thousandths: q=0.5 is 500

bool isOws(char c) { return c == ' ' || c == '\t'; }

std::string_view trimOws(std::string_view s) {
    while (!s.empty() && isOws(s.front())) s.remove_prefix(1);
    while (!s.empty() && isOws(s.back())) s.remove_suffix(1);
    return s;
}

bool isTokenChar(char c) {
    constexpr std::string_view marks = "!#$%&'*+-.^_`|~";
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
           marks.find(c) != std::string_view::npos;
}

bool isToken(std::string_view s) { return !s.empty() && std::all_of(s.begin(), s.end(), isTokenChar); }

// Splits at each `sep` that is not inside a quoted string, so that a parameter
// such as foo="a,b" stays in its element. An unclosed quote runs to the end.
std::vector<std::string_view> splitOutsideQuotes(std::string_view s, char sep) {
    std::vector<std::string_view> parts;
    std::size_t start = 0;
    bool quoted = false;
    for (std::size_t i = 0; i < s.size(); ++i) {
        const char c = s[i];
        if (quoted) {
            // Inside quotes a backslash takes the next character with it, so an escaped quote does
            // not close the string. As the last character it moves i past the end, which just
            // stops the loop.
            if (c == '\\') ++i;
            else if (c == '"') quoted = false;
        } else if (c == '"') {
            quoted = true;
        } else if (c == sep) {
            parts.push_back(s.substr(start, i - start));
            start = i + 1;
        }
    }
    // The piece after the last separator is added even when empty, so there is at least one part
    // and parseElement can read parts[0] unchecked.
    parts.push_back(s.substr(std::min(start, s.size())));
    return parts;
}

// qvalue = ( "0" [ "." 0*3DIGIT ] ) / ( "1" [ "." 0*3("0") ] ), in thousandths.
std::optional<int> parseWeight(std::string_view s) {
    if (s.empty() || (s[0] != '0' && s[0] != '1')) return std::nullopt;
    int weight = (s[0] - '0') * fullWeight;
    s.remove_prefix(1);
    if (s.empty()) return weight;
    // With the first digit gone, four characters are the point and three decimals. A bare "1."
    // passes and means 1000.
    if (s[0] != '.' || s.size() > 4) return std::nullopt;
    s.remove_prefix(1);
    int scale = 100;
    for (char c : s) {
        if (c < '0' || c > '9') return std::nullopt;
        // For "0.25" the weight goes from 0 to 200, then to 250.
        weight += (c - '0') * scale;
        scale /= 10;
    }
    // "1.001" adds up to 1001 and is refused here, while "1.000" stays at 1000.
    if (weight > fullWeight) return std::nullopt;
    return weight;
}

struct Element {
    std::string_view coding;
    int weight = fullWeight;
};

// One list element: a coding and its parameters, of which only q counts.
std::optional<Element> parseElement(std::string_view text) {
    const std::vector<std::string_view> parts = splitOutsideQuotes(text, ';');
    Element element{trimOws(parts[0])};
    if (!isToken(element.coding)) return std::nullopt;
    bool weighted = false;
    for (std::size_t i = 1; i < parts.size(); ++i) {
        const std::string_view param = trimOws(parts[i]);
        const auto eq = param.find('=');
        // Without an equals sign the whole parameter is compared as the name, so a bare "q" gets
        // past this line and voids the element, as a second q does.
        if (!asciiIEquals(trimOws(param.substr(0, eq)), "q")) continue;
        if (eq == std::string_view::npos || weighted) return std::nullopt;
        const auto weight = parseWeight(trimOws(param.substr(eq + 1)));
        if (!weight) return std::nullopt;
        element.weight = *weight;
        weighted = true;
    }
    return element;
}

// An empty slot means the coding was not named, which is not the same as a weight of 0. For "gzip,
// gzip;q=0" the slot goes from 1000 to 0.
void lowerInto(std::optional<int>& slot, int weight) { slot = slot ? std::min(*slot, weight) : weight; }

}  // namespace

std::vector<ContentCoding> acceptedCodings(std::string_view acceptEncoding) {
    std::optional<int> brotli;
    std::optional<int> gzip;
    std::optional<int> anyOther;
    for (std::string_view text : splitOutsideQuotes(acceptEncoding, ',')) {
        const auto element = parseElement(text);
        if (!element) continue;
        if (asciiIEquals(element->coding, "br")) {
            lowerInto(brotli, element->weight);
        } else if (asciiIEquals(element->coding, "gzip") || asciiIEquals(element->coding, "x-gzip")) {
            lowerInto(gzip, element->weight);
        } else if (element->coding == "*") {
            lowerInto(anyOther, element->weight);
        }
    }
    // A coding's own weight wins over that of "*", even when it is 0. "gzip;q=0.5, *;q=0.8" gives
    // brotli 800 and gzip 500.
    const int brotliWeight = brotli.value_or(anyOther.value_or(0));
    const int gzipWeight = gzip.value_or(anyOther.value_or(0));

    std::vector<ContentCoding> accepted;
    if (brotliWeight > 0) accepted.push_back(ContentCoding::brotli);
    if (gzipWeight > 0) {
        if (gzipWeight > brotliWeight) accepted.insert(accepted.begin(), ContentCoding::gzip);
        else accepted.push_back(ContentCoding::gzip);
    }
    return accepted;
}

ContentCoding chooseCoding(std::string_view acceptEncoding) {
    const std::vector<ContentCoding> accepted = acceptedCodings(acceptEncoding);
    return accepted.empty() ? ContentCoding::identity : accepted.front();
}

bool isCompressibleType(std::string_view contentType) {
    // The lowered copy must stay in a variable, since type and subtype below are views into it.
    const std::string mediaType = asciiLower(trimOws(contentType.substr(0, contentType.find(';'))));
    const auto slash = mediaType.find('/');
    // A value with no slash, or with nothing on one side of it such as "text/", counts as not
    // compressible.
    if (slash == std::string::npos || slash == 0 || slash + 1 == mediaType.size()) return false;
    const std::string_view type = std::string_view(mediaType).substr(0, slash);
    const std::string_view subtype = std::string_view(mediaType).substr(slash + 1);

    // The structured suffixes name text formats whatever the top-level type:
    // image/svg+xml is XML, application/manifest+json is JSON.
    if (subtype.ends_with("+json") || subtype.ends_with("+xml")) return true;
    if (type == "text") return true;
    constexpr std::array<std::string_view, 6> applicationText = {"javascript", "x-javascript", "ecmascript",
                                                                 "json",       "xml",          "wasm"};
    return type == "application" &&
           std::find(applicationText.begin(), applicationText.end(), subtype) != applicationText.end();
}

std::vector<ContentCoding> codingsForWholeFile(std::string_view acceptEncoding, std::string_view contentType,
                                               std::uint64_t fileSize, bool rangeRequested) {
    if (rangeRequested || fileSize < minCompressSize || !isCompressibleType(contentType)) return {};
    return acceptedCodings(acceptEncoding);
}

}  // namespace melvo
