#include "reply_text/song_lines.hpp"

#include <re2/re2.h>

#include "reply_text/patterns.hpp"
#include "core/text.hpp"

namespace melvo {

namespace {

std::string trimmedCopy(std::string_view s) { return std::string(trimSpace(s)); }

// The title of a plain line loses what stands before a "：" ("推荐：晴天").
std::string plainTitle(std::string_view title) {
    const std::size_t colon = title.rfind("：");
    if (colon != std::string_view::npos) {
        const std::string_view after = trimSpace(title.substr(colon + std::string_view("：").size()));
        if (!after.empty()) title = after;
    }
    return unquoted(title);
}

// Where a dash brings in a further field, such as the album: " - 《叶惠美》".
// A dash before anything else may belong to the name ("Y - Z").
std::size_t dashedFieldAt(std::string_view artist) {
    static constexpr std::string_view dashes[] = {"——", "--", "-", "–", "—"};
    static constexpr std::string_view openers[] = {"《", "【", "「", "『", "“", "\"", "(", "（", "[", "〈"};
    std::size_t best = std::string_view::npos;
    for (std::string_view dash : dashes) {
        for (std::size_t at = artist.find(dash); at != std::string_view::npos; at = artist.find(dash, at + 1)) {
            const std::string_view rest = trimSpace(artist.substr(at + dash.size()));
            for (std::string_view opener : openers) {
                if (at > 0 && rest.starts_with(opener) && at < best) best = at;
            }
        }
    }
    return best;
}

// An artist without the comment or the further fields a model adds after it:
// "：…", "(…)", "（2004）", "| album", " - 《album》".
std::string artistWithoutComment(std::string_view artist) {
    artist = trimSpace(artist);
    std::size_t cut = std::min(artist.size(), dashedFieldAt(artist));
    for (std::string_view mark : {"：", ": ", "（", "(", "，", "|", "｜", "【", "《"}) {
        const std::size_t at = artist.find(mark);
        if (at != std::string_view::npos && at > 0 && at < cut) cut = at;
    }
    artist = trimSpace(artist.substr(0, cut));
    for (bool more = true; more;) {
        more = false;
        for (std::string_view tail : {",", "，", "、", "。", ";", "；"}) {
            if (artist.ends_with(tail)) {
                artist = trimSpace(artist.substr(0, artist.size() - tail.size()));
                more = true;
            }
        }
    }
    return unquoted(artist);
}

std::optional<Song> songOf(std::string title, std::string artist) {
    if (title.empty() || artist.empty()) return std::nullopt;
    Song song;
    song.title = std::move(title);
    song.artist = std::move(artist);
    return song;
}

}  // namespace

std::optional<Song> readSongLine(std::string_view line) {
    const std::string item = listItemText(line);
    if (item.empty() || item.ends_with(":") || item.ends_with("：")) return std::nullopt;
    if (item.front() == '{') {
        if (auto element = jsonObjectAt(item)) return readSongElement(*element);
    }
    const re2::StringPiece text = piece(item);
    re2::StringPiece title, artist;
    if (RE2::PartialMatch(text, labelledSongPattern(), &title, &artist) ||
        RE2::PartialMatch(text, labelledSongReversedPattern(), &artist, &title)) {
        return songOf(unquoted(view(title)), artistWithoutComment(view(artist)));
    }
    if (RE2::PartialMatch(text, bracketedTitlePattern(), &title, &artist) ||
        RE2::PartialMatch(text, quotedByPattern(), &title, &artist)) {
        return songOf(unquoted(view(title)), artistWithoutComment(view(artist)));
    }
    if (RE2::PartialMatch(text, plainTitlePattern(), &title, &artist)) {
        return songOf(plainTitle(view(title)), artistWithoutComment(view(artist)));
    }
    return std::nullopt;
}

std::optional<Song> readSongRow(const ReplyLine& row) {
    const auto& cells = row.cells;
    const auto at = [&](int column) { return column >= 0 && static_cast<std::size_t>(column) < cells.size(); };
    std::string title = at(row.columns.title) ? cells[static_cast<std::size_t>(row.columns.title)] : "";
    std::string artist = at(row.columns.artist) ? cells[static_cast<std::size_t>(row.columns.artist)] : "";
    for (std::size_t i = 0; i < cells.size() && (title.empty() || artist.empty()); ++i) {
        const int column = static_cast<int>(i);
        if (column == row.columns.title || column == row.columns.artist || column == row.columns.id) continue;
        if (cells[i].empty() || isNumberingCell(cells[i])) continue;
        (title.empty() ? title : artist) = cells[i];
    }
    return songOf(std::move(title), std::move(artist));
}

std::optional<Song> readSongElement(const ReplyElement& element) {
    if (element.kind == ReplyElement::Kind::string) return readSongLine(element.text);
    if (element.kind != ReplyElement::Kind::object) return std::nullopt;
    std::string title = trimmedCopy(element.title);
    std::string artist = trimmedCopy(element.artist);
    const std::string name = trimmedCopy(element.name);
    if (title.empty() && !artist.empty()) title = name;
    if (artist.empty() && !title.empty()) artist = name;
    return songOf(std::move(title), std::move(artist));
}

SongLabel readSongLabel(std::string_view line) {
    const std::string item = listItemText(line);
    re2::StringPiece text = piece(item), found;
    if (RE2::PartialMatch(text, titleLabelPattern(), &found)) return {SongLabel::Kind::title, unquoted(view(found))};
    if (RE2::PartialMatch(text, artistLabelPattern(), &found)) {
        return {SongLabel::Kind::artist, artistWithoutComment(view(found))};
    }
    return {};
}

}  // namespace melvo
