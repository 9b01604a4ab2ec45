#include "reply_text/reply_markdown.hpp"

#include <re2/re2.h>

#include "reply_text/label_words.hpp"
#include "reply_text/patterns.hpp"
#include "core/text.hpp"

namespace melvo {

namespace {

// Markdown bold and code marks taken out wherever they stand, in one pass
// (a reply may be one line of megabytes).
std::string withoutEmphasis(std::string_view s) {
    std::string out;
    out.reserve(s.size());
    for (std::size_t i = 0; i < s.size();) {
        const std::string_view rest = s.substr(i);
        if (rest.starts_with("**") || rest.starts_with("__")) {
            i += 2;
        } else if (rest.front() == '`') {
            ++i;
        } else {
            out.push_back(s[i++]);
        }
    }
    return out;
}

bool isAsciiSpace(char c) { return c == ' ' || c == '\t'; }

// A list marker at the start of s: the markers of listMarkerPattern, "+ ",
// and a number in parentheses. Nothing is taken from bold text ("**x**"),
// whose first star is no bullet.
std::string_view withoutListMarker(std::string_view s) {
    if (s.starts_with("**")) return s;
    re2::StringPiece rest = piece(s);
    if (RE2::Consume(&rest, listMarkerPattern())) return view(rest);
    if (s.size() > 1 && s[0] == '+' && isAsciiSpace(s[1])) return s.substr(2);
    for (auto [open, close] : {std::pair<std::string_view, std::string_view>{"(", ")"}, {"（", "）"}}) {
        if (!s.starts_with(open)) continue;
        std::size_t i = open.size();
        while (i < s.size() && s[i] >= '0' && s[i] <= '9') ++i;
        if (i > open.size() && s.substr(i).starts_with(close)) return s.substr(i + close.size());
    }
    return s;
}

// The line's cells between the pipes, cleaned.
std::vector<std::string> cellsOf(std::string_view line) {
    std::string_view s = trimSpace(line);
    if (s.starts_with('|')) s.remove_prefix(1);
    if (s.ends_with('|')) s.remove_suffix(1);
    std::vector<std::string> cells;
    for (;;) {
        const std::size_t bar = s.find('|');
        cells.push_back(unquoted(withoutEmphasis(s.substr(0, bar))));
        if (bar == std::string_view::npos) return cells;
        s.remove_prefix(bar + 1);
    }
}

// |---|:--:| and the like: pipes, dashes, colons and spaces only.
bool isSeparatorRow(std::string_view line) {
    const std::string_view s = trimSpace(line);
    if (s.find('|') == std::string_view::npos || s.find('-') == std::string_view::npos) return false;
    return s.find_first_not_of("|-: \t") == std::string_view::npos;
}

constexpr std::string_view idWords[] = {"songid", "song id", "song_id"};

bool isIdHeader(std::string_view lower) {
    if (lower == "id" || containsAny(lower, idWords)) return true;
    // "歌曲id", "曲目 ID": "id" at the end, after no ASCII letter.
    if (!lower.ends_with("id")) return false;
    const char before = lower[lower.size() - 3];
    return !((before >= 'a' && before <= 'z') || (before >= 'A' && before <= 'Z'));
}

TableColumns columnsOf(const std::vector<std::string>& header) {
    TableColumns c;
    for (std::size_t i = 0; i < header.size(); ++i) {
        const std::string lower = asciiLower(header[i]);
        const int at = static_cast<int>(i);
        if (isIdHeader(lower)) {
            if (c.id < 0) c.id = at;
        } else if (containsAny(lower, artistLabelWords)) {
            if (c.artist < 0) c.artist = at;
        } else if (containsAny(lower, titleLabelWords)) {
            if (c.title < 0) c.title = at;
        }
    }
    return c;
}

// A row that names a title column and an artist column by their labels alone
// (| 歌名 | 歌手 |) is a header, with or without a separator row under it.
bool isLabelRow(const std::vector<std::string>& cells) {
    const auto isOneOf = [](std::string_view cell, auto& words) {
        for (std::string_view w : words) {
            if (cell == w) return true;
        }
        return false;
    };
    bool title = false, artist = false;
    for (const std::string& cell : cells) {
        const std::string lower = asciiLower(cell);
        title = title || isOneOf(lower, titleLabelWords);
        artist = artist || isOneOf(lower, artistLabelWords);
    }
    return title && artist;
}

}  // namespace

std::string listItemText(std::string_view line) {
    std::string_view s = trimSpace(line);
    // A markdown heading ("### 1. 晴天 - 周杰伦") or quote ("> 晴天 - 周杰伦").
    const std::size_t hashes = s.find_first_not_of('#');
    if (hashes > 0 && hashes != std::string_view::npos && isAsciiSpace(s[hashes])) s = trimSpace(s.substr(hashes));
    if (s.size() > 1 && s[0] == '>' && isAsciiSpace(s[1])) s = trimSpace(s.substr(1));
    const std::string_view afterMarker = withoutListMarker(s);
    const std::string item = withoutEmphasis(trimSpace(afterMarker));
    // A marker that stood inside bold marks ("**1.** 晴天"); after a marker
    // already taken, a star begins italics ("- *Yellow* by Coldplay").
    if (afterMarker.size() == s.size()) return std::string(trimSpace(withoutListMarker(trimSpace(item))));
    return std::string(trimSpace(item));
}

std::string unquoted(std::string_view text) {
    static constexpr std::pair<std::string_view, std::string_view> pairs[] = {
        {"\"", "\""}, {"“", "”"}, {"‘", "’"}, {"'", "'"}, {"《", "》"}, {"「", "」"}, {"『", "』"}, {"【", "】"},
        {"`", "`"},   {"”", "”"}, {"“", "“"}, {"＂", "＂"}, {"〈", "〉"}, {"〔", "〕"}, {"[", "]"},
    };
    std::string_view s = trimSpace(text);
    for (bool more = true; more;) {
        more = false;
        for (auto [open, close] : pairs) {
            if (s.size() < open.size() + close.size() || !s.starts_with(open) || !s.ends_with(close)) continue;
            const std::string_view inner = s.substr(open.size(), s.size() - open.size() - close.size());
            // "A" - "B" is not one quoted text.
            if (inner.find(close) != std::string_view::npos) continue;
            s = trimSpace(inner);
            more = true;
        }
    }
    return std::string(s);
}

void forEachReplyLine(std::string_view text, const std::function<void(const ReplyLine&)>& fn) {
    bool inTable = false;
    TableColumns columns;
    std::string_view rest = text;
    bool more = true;
    while (more) {
        const std::size_t end = rest.find('\n');
        const std::string_view line = rest.substr(0, end);
        more = end != std::string_view::npos;
        rest = more ? rest.substr(end + 1) : std::string_view();
        const std::string_view next = more ? rest.substr(0, rest.find('\n')) : std::string_view();

        if (isSeparatorRow(line)) {
            inTable = true;
            continue;
        }
        const bool hasBar = line.find('|') != std::string_view::npos;
        if (hasBar && more && isSeparatorRow(next)) {
            columns = columnsOf(cellsOf(line));
            continue;
        }
        ReplyLine out;
        out.text = line;
        if (!trimSpace(line).starts_with('|') && !(inTable && hasBar)) {
            inTable = false;
            columns = {};
            fn(out);
            continue;
        }
        out.cells = cellsOf(line);
        if (isLabelRow(out.cells)) {
            columns = columnsOf(out.cells);
            inTable = true;
            continue;
        }
        out.tableRow = true;
        out.columns = columns;
        fn(out);
    }
}

std::vector<std::string_view> cellsInOrder(const ReplyLine& row, int preferredColumn) {
    std::vector<std::string_view> out;
    const auto preferred = static_cast<std::size_t>(preferredColumn);
    if (preferredColumn >= 0 && preferred < row.cells.size()) {
        out.push_back(row.cells[preferred]);
        return out;
    }
    for (bool numbering : {false, true}) {
        for (const std::string& cell : row.cells) {
            if (isNumberingCell(cell) == numbering) out.push_back(cell);
        }
    }
    return out;
}

bool isNumberingCell(std::string_view cell) {
    std::size_t i = cell.starts_with('#') ? 1 : 0;
    const std::size_t digits = i;
    while (i < cell.size() && cell[i] >= '0' && cell[i] <= '9') ++i;
    if (i == digits) return false;
    const std::string_view rest = cell.substr(i);
    return rest.empty() || rest == "." || rest == ")" || rest == "、";
}

}  // namespace melvo
