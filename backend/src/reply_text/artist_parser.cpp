#include "reply_text/artist_parser.hpp"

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

std::string withoutQuotes(std::string_view text) {
    std::string out(text);
    RE2::GlobalReplace(&out, nameQuotePattern(), "");
    return out;
}

class NameTaker {
public:
    NameTaker(const NameSet& allowed, std::int64_t limit) : offered_(allowed), limit_(limit) {}

    bool full() const { return static_cast<std::int64_t>(result_.size()) >= limit_; }

    // Takes the first candidate that names an offered artist, in the offered
    // spelling, if it can be taken; later candidates are not looked at even
    // when the first was taken before. False when none names one.
    bool takeFirstAllowed(const std::vector<std::string>& candidates) {
        for (const std::string& candidate : candidates) {
            std::optional<std::string> name = offered_.find(candidate);
            if (!name) continue;
            if (!full() && taken_.insert(*name).second) result_.push_back(std::move(*name));
            return true;
        }
        return false;
    }

    std::vector<std::string>& result() { return result_; }

private:
    OfferedNames offered_;
    std::int64_t limit_;
    NameSet taken_;
    std::vector<std::string> result_;
};

// Where a comment after a name begins: "歌手A - 理由", "歌手A：理由", "歌手A（理由）".
constexpr std::string_view commentMarks[] = {" - ", " – ", " — ", "–", "—", "：", ":", "（", "(", " | "};

std::string_view beforeComment(std::string_view text) {
    std::size_t cut = text.size();
    for (std::string_view mark : commentMarks) {
        const std::size_t at = text.find(mark);
        if (at != std::string_view::npos && at > 0 && at < cut) cut = at;
    }
    return text.substr(0, cut);
}

// After a label and its colon: "歌手：歌手A".
std::string_view afterLabel(std::string_view text) {
    std::size_t at = text.find("：");
    std::size_t size = std::string_view("：").size();
    const std::size_t ascii = text.find(':');
    if (ascii < at) {
        at = ascii;
        size = 1;
    }
    return at == std::string_view::npos ? std::string_view() : text.substr(at + size);
}

// Every form of a name that one line (or one array string) may hold, in the
// order they are tried.
std::vector<std::string> nameCandidates(const ReplyLine& line) {
    std::vector<std::string> out = nameVariants(line.text);
    if (line.tableRow) {
        for (std::string_view cell : cellsInOrder(line, line.columns.artist)) out.push_back(unquoted(cell));
        return out;
    }
    const std::string item = listItemText(line.text);
    if (item.empty()) return out;
    // An object of a JSON array that did not decode (a trailing comma).
    if (auto object = jsonObjectAt(item)) {
        out.emplace_back(trimSpace(object->artist));
        out.emplace_back(trimSpace(object->name));
    }
    out.push_back(unquoted(item));
    out.push_back(unquoted(withoutQuotes(item)));
    out.push_back(unquoted(beforeComment(item)));
    const std::string_view labelled = trimSpace(afterLabel(item));
    if (!labelled.empty()) {
        out.push_back(unquoted(labelled));
        out.push_back(unquoted(beforeComment(labelled)));
    }
    // A song line where an artist was asked for: 《晴天》- 周杰伦.
    if (auto song = readSongLine(line.text)) out.push_back(song->artist);
    return out;
}

std::vector<std::string> elementCandidates(const ReplyElement& element) {
    if (element.kind == ReplyElement::Kind::string) {
        ReplyLine line;
        line.text = element.text;
        return nameCandidates(line);
    }
    if (element.kind == ReplyElement::Kind::object) {
        return {std::string(trimSpace(element.artist)), std::string(trimSpace(element.name))};
    }
    return {};
}

}  // namespace

std::vector<std::string> nameVariants(std::string_view line) {
    const std::string_view trimmed = trimSpace(line);
    if (trimmed.empty()) return {};
    std::vector<std::string> variants{std::string(trimmed), withoutQuotes(trimmed)};
    re2::StringPiece rest(trimmed.data(), trimmed.size());
    if (RE2::Consume(&rest, listMarkerPattern())) {
        const std::string_view item = trimSpace(std::string_view(rest.data(), rest.size()));
        variants.emplace_back(item);
        variants.push_back(withoutQuotes(item));
    }
    return variants;
}

std::vector<std::string> parseArtistNames(std::string_view reply, const NameSet& allowed, std::int64_t limit) {
    if (limit <= 0) return {};
    const std::string answer = stripReasoning(reply);
    NameTaker names(allowed, limit);

    const bool fromArray = forEachJsonArray(answer, [&](const std::vector<ReplyElement>& elements) {
        for (const ReplyElement& element : elements) names.takeFirstAllowed(elementCandidates(element));
        return !names.result().empty();
    });
    if (fromArray) return std::move(names.result());

    forEachReplyLine(answer, [&](const ReplyLine& line) {
        if (names.full() || names.takeFirstAllowed(nameCandidates(line)) || line.tableRow) return;
        // One sentence that names several: "推荐：陈绮贞、苏打绿和草东没有派对。"
        for (const InlinePiece& piece : inlineListPieces(listItemText(line.text))) {
            if (names.takeFirstAllowed(piece.whole)) continue;
            for (const auto& part : piece.parts) names.takeFirstAllowed(part);
        }
    });
    return std::move(names.result());
}

}  // namespace melvo
