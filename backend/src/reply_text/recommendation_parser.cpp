#include "reply_text/recommendation_parser.hpp"

#include <re2/re2.h>

#include "reply_text/inline_list.hpp"
#include "reply_text/offered_names.hpp"
#include "reply_text/patterns.hpp"
#include "reply_text/reasoning.hpp"
#include "reply_text/song_lines.hpp"
#include "reply_text/json_arrays.hpp"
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

// The offered candidates by title, for replies that name songs where ids
// were asked for.
class CandidateTitles {
public:
    explicit CandidateTitles(const std::vector<Song>& candidates) : candidates_(candidates) {}

    // The id of the one candidate whose title (and artist, when the line
    // gives one as "title - artist") one of a line's forms names; nothing
    // when none or several do. A title with its artist is never read as the
    // title alone.
    std::optional<std::string> idOf(const std::vector<std::string>& forms) const {
        if (forms.empty()) return std::nullopt;
        if (auto id = onlyMatch(foldCaseAndWidth(unquoted(listItemText(forms.front()))), std::nullopt)) return id;
        if (auto song = readSongLine(forms.front())) {
            return onlyMatch(foldCaseAndWidth(song->title), foldCaseAndWidth(song->artist));
        }
        for (const std::string& form : forms) {
            if (auto id = onlyMatch(foldCaseAndWidth(unquoted(form)), std::nullopt)) return id;
        }
        return std::nullopt;
    }
    std::optional<std::string> idOf(const ReplyElement& element) const {
        if (element.kind != ReplyElement::Kind::object) return std::nullopt;
        const std::string_view title = trimSpace(element.title.empty() ? element.name : element.title);
        const std::string_view artist = trimSpace(element.artist);
        return onlyMatch(foldCaseAndWidth(title),
                         artist.empty() ? std::nullopt : std::optional(foldCaseAndWidth(artist)));
    }

private:
    std::optional<std::string> onlyMatch(const std::string& title, const std::optional<std::string>& artist) const {
        if (title.empty()) return std::nullopt;
        const Song* found = nullptr;
        for (const Song& c : candidates_) {
            if (c.id.empty() || foldCaseAndWidth(c.title) != title) continue;
            if (artist && foldCaseAndWidth(c.artist) != *artist) continue;
            if (found) return std::nullopt;
            found = &c;
        }
        return found ? std::optional(found->id) : std::nullopt;
    }

    const std::vector<Song>& candidates_;
};

class IdList {
public:
    IdList(const std::unordered_set<std::string>& allowed, const CandidateTitles* titles)
        : offered_(allowed), titles_(titles) {}

    bool anyAllowed() const { return offered_.empty(); }

    // Takes the first candidate that is an offered id (in its offered
    // spelling), or else the first that names one candidate's title, unless
    // already taken. False when none does.
    bool takeFirst(const std::vector<std::string>& candidates) {
        for (const std::string& candidate : candidates) {
            if (candidate.empty()) continue;
            if (anyAllowed()) return take(candidate);
            if (auto id = offered_.find(candidate)) return take(std::move(*id));
        }
        if (!titles_ || anyAllowed()) return false;
        if (auto id = titles_->idOf(candidates)) return take(std::move(*id));
        return false;
    }
    bool takeElement(const ReplyElement& element, const std::vector<std::string>& candidates) {
        if (takeFirst(candidates)) return true;
        if (!titles_ || anyAllowed()) return false;
        if (auto id = titles_->idOf(element)) return take(std::move(*id));
        return false;
    }
    bool empty() const { return ids_.empty(); }
    std::vector<std::string>& ids() { return ids_; }

private:
    bool take(std::string id) {
        if (seen_.insert(id).second) ids_.push_back(std::move(id));
        return true;
    }

    OfferedNames offered_;
    const CandidateTitles* titles_;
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

namespace {

std::vector<std::string> readIds(std::string_view reply, const std::unordered_set<std::string>& allowed,
                                 const CandidateTitles* titles) {
    const std::string answer = stripReasoning(reply);
    IdList ids(allowed, titles);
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
                ids.takeElement(element, elementIdCandidates(element));
            }
        }
        answeredInForm = answeredInForm || inForm;
        return !ids.empty();
    });

    if (ids.empty() && !answeredInForm) {
        forEachReplyLine(answer, [&](const ReplyLine& line) {
            if (ids.anyAllowed()) {
                ids.takeFirst({withoutIdPrefix(line.text)});
                return;
            }
            if (ids.takeFirst(idCandidates(line)) || line.tableRow) return;
            // One sentence that names several: "我选 a1b2c3、s-9 和 tr_01。"
            for (const InlinePiece& piece : inlineListPieces(listItemText(line.text))) {
                if (ids.takeFirst(piece.whole)) continue;
                for (const auto& part : piece.parts) ids.takeFirst(part);
            }
        });
    }
    std::vector<std::string>& out = ids.ids();
    if (out.size() > maxRecommendationIds) out.resize(maxRecommendationIds);
    return std::move(out);
}

}  // namespace

std::vector<std::string> parseRecommendationIds(std::string_view reply,
                                                const std::unordered_set<std::string>& allowed) {
    return readIds(reply, allowed, nullptr);
}

std::vector<std::string> parseCandidateIds(std::string_view reply, const std::vector<Song>& candidates) {
    std::unordered_set<std::string> allowed;
    for (const Song& c : candidates) {
        if (!c.id.empty()) allowed.insert(c.id);
    }
    if (allowed.empty()) return {};
    const CandidateTitles titles(candidates);
    return readIds(reply, allowed, &titles);
}

}  // namespace melvo
