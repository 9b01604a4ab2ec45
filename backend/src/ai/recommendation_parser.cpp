#include "ai/recommendation_parser.hpp"

#include <re2/re2.h>

#include "ai/patterns.hpp"
#include "ai/reasoning.hpp"
#include "ai/song_lines.hpp"
#include "ai/string_array.hpp"
#include "core/text.hpp"

namespace melvo {

namespace {

re2::StringPiece piece(std::string_view s) { return re2::StringPiece(s.data(), s.size()); }
std::string_view view(re2::StringPiece s) { return std::string_view(s.data(), s.size()); }

class SongList {
public:
    void add(std::optional<Song> song) {
        if (!song) return;
        std::string key = asciiLower(song->title);
        key.push_back('\0');
        key.append(asciiLower(song->artist));
        if (seen_.insert(std::move(key)).second) songs_.push_back(std::move(*song));
    }
    bool empty() const { return songs_.empty(); }
    std::vector<Song>& songs() { return songs_; }

private:
    std::unordered_set<std::string> seen_;
    std::vector<Song> songs_;
};

class IdList {
public:
    explicit IdList(const std::unordered_set<std::string>& allowed) : allowed_(allowed) {}

    bool acceptable(std::string_view id) const {
        return !id.empty() && (allowed_.empty() || allowed_.count(std::string(id)) > 0);
    }
    bool anyAllowed() const { return allowed_.empty(); }

    // Takes the first acceptable candidate, unless already taken.
    void takeFirst(const std::vector<std::string>& candidates) {
        for (const std::string& id : candidates) {
            if (!acceptable(id)) continue;
            if (seen_.insert(id).second) ids_.push_back(id);
            return;
        }
    }
    bool empty() const { return ids_.empty(); }
    std::vector<std::string>& ids() { return ids_; }

private:
    const std::unordered_set<std::string>& allowed_;
    std::unordered_set<std::string> seen_;
    std::vector<std::string> ids_;
};

std::string withoutTrailingCommas(std::string_view s) {
    s = trimSpace(s);
    while (s.ends_with(',') || s.ends_with(';')) s = trimSpace(s.substr(0, s.size() - 1));
    if (s.ends_with("，")) s = trimSpace(s.substr(0, s.size() - std::string_view("，").size()));
    return unquoted(s);
}

// The first word: up to white space, a comma, a colon or a bracket.
std::string firstWord(std::string_view s) {
    s = trimSpace(s);
    std::size_t end = s.find_first_of(" \t,;:(");
    for (std::string_view mark : {"，", "：", "、", "（", "\xE3\x80\x80"}) end = std::min(end, s.find(mark));
    return unquoted(s.substr(0, end));
}

// The line without its leading digits, bullets, dots and white space.
std::string withoutIdPrefix(std::string_view line) {
    re2::StringPiece rest = piece(trimSpace(line));
    RE2::Consume(&rest, idLinePrefixPattern());
    return std::string(trimSpace(view(rest)));
}

std::vector<std::string> idCandidates(const ReplyLine& line) {
    std::vector<std::string> out{std::string(trimSpace(line.text))};
    if (line.tableRow) {
        for (std::string_view cell : cellsInOrder(line, line.columns.id)) out.push_back(withoutTrailingCommas(cell));
        return out;
    }
    const std::string item = listItemText(line.text);
    if (auto object = jsonObjectAt(item)) out.push_back(std::string(trimSpace(object->id)));
    out.push_back(withoutTrailingCommas(item));
    out.push_back(firstWord(withoutTrailingCommas(item)));
    for (std::string_view colon : {"：", ":"}) {
        const std::size_t at = item.find(colon);
        if (at != std::string::npos) out.push_back(firstWord(std::string_view(item).substr(at + colon.size())));
    }
    out.push_back(withoutIdPrefix(line.text));
    return out;
}

std::vector<std::string> elementIdCandidates(const ReplyElement& element) {
    if (element.kind == ReplyElement::Kind::object) return {std::string(trimSpace(element.id))};
    if (element.kind != ReplyElement::Kind::string) return {};
    ReplyLine line;
    line.text = element.text;
    return idCandidates(line);
}

}  // namespace

std::vector<Song> parseRecommendations(std::string_view reply) {
    const std::string answer = stripReasoning(reply);
    SongList songs;

    const bool fromArray = forEachJsonArray(answer, [&](const std::vector<ReplyElement>& elements) {
        for (const ReplyElement& element : elements) songs.add(readSongElement(element));
        return !songs.empty();
    });
    if (fromArray) return std::move(songs.songs());

    // A title or an artist alone on its line waits for the other half.
    SongLabel pending;
    forEachReplyLine(answer, [&](const ReplyLine& line) {
        if (line.tableRow) {
            songs.add(readSongRow(line));
            return;
        }
        if (auto song = readSongLine(line.text)) {
            songs.add(std::move(song));
            pending = {};
            return;
        }
        SongLabel label = readSongLabel(line.text);
        if (label.kind == SongLabel::Kind::none || label.text.empty()) return;
        if (pending.kind == SongLabel::Kind::none || pending.kind == label.kind) {
            pending = std::move(label);
            return;
        }
        Song song;
        song.title = pending.kind == SongLabel::Kind::title ? pending.text : label.text;
        song.artist = pending.kind == SongLabel::Kind::artist ? pending.text : label.text;
        songs.add(std::move(song));
        pending = {};
    });
    return std::move(songs.songs());
}

std::vector<std::string> parseRecommendationIds(std::string_view reply,
                                                const std::unordered_set<std::string>& allowed) {
    const std::string answer = stripReasoning(reply);
    IdList ids(allowed);
    bool answeredInForm = false;

    forEachJsonArray(answer, [&](const std::vector<ReplyElement>& elements) {
        bool inForm = true;
        for (const ReplyElement& element : elements) {
            inForm = inForm && element.kind != ReplyElement::Kind::other;
            if (ids.anyAllowed()) {
                // With nothing to check against, an element is read as written.
                ids.takeFirst({std::string(trimSpace(element.kind == ReplyElement::Kind::object ? element.id
                                                                                                : element.text))});
            } else {
                ids.takeFirst(elementIdCandidates(element));
            }
        }
        answeredInForm = answeredInForm || inForm;
        return !ids.empty();
    });

    if (ids.empty() && !answeredInForm) {
        forEachReplyLine(answer, [&](const ReplyLine& line) {
            if (ids.anyAllowed()) {
                ids.takeFirst({withoutIdPrefix(line.text)});
            } else {
                ids.takeFirst(idCandidates(line));
            }
        });
    }
    std::vector<std::string>& out = ids.ids();
    if (out.size() > maxRecommendationIds) out.resize(maxRecommendationIds);
    return std::move(out);
}

}  // namespace melvo
