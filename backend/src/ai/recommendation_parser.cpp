#include "ai/recommendation_parser.hpp"

#include <re2/re2.h>

#include "ai/patterns.hpp"
#include "ai/string_array.hpp"
#include "core/text.hpp"

namespace melvo {

namespace {

re2::StringPiece piece(std::string_view s) { return re2::StringPiece(s.data(), s.size()); }
std::string_view view(re2::StringPiece s) { return std::string_view(s.data(), s.size()); }

// Calls fn for every line of text, split at each line feed.
template <class F>
void forEachLine(std::string_view text, F fn) {
    while (true) {
        const std::size_t end = text.find('\n');
        fn(text.substr(0, end));
        if (end == std::string_view::npos) return;
        text.remove_prefix(end + 1);
    }
}

}  // namespace

std::vector<Song> parseRecommendations(std::string_view reply) {
    std::vector<Song> out;
    forEachLine(reply, [&](std::string_view line) {
        re2::StringPiece title, artist;
        if (!RE2::PartialMatch(piece(line), bracketedTitlePattern(), &title, &artist) &&
            !RE2::PartialMatch(piece(line), plainTitlePattern(), &title, &artist)) {
            return;
        }
        Song song;
        song.title = std::string(trimSpace(view(title)));
        song.artist = std::string(trimSpace(view(artist)));
        if (!song.title.empty() && !song.artist.empty()) out.push_back(std::move(song));
    });
    return out;
}

std::vector<std::string> parseRecommendationIds(std::string_view reply,
                                                const std::unordered_set<std::string>& allowed) {
    std::vector<std::string> ids;
    auto keep = [&](std::string_view candidate) {
        const std::string_view id = trimSpace(candidate);
        if (id.empty()) return;
        std::string text(id);
        if (!allowed.empty() && allowed.count(text) == 0) return;
        ids.push_back(std::move(text));
    };

    re2::StringPiece found;
    const re2::StringPiece text = piece(reply);
    std::string_view arrayText = reply;
    if (jsonArrayPattern().Match(text, 0, text.size(), RE2::UNANCHORED, &found, 1)) arrayText = view(found);

    if (auto elements = decodeStringArray(arrayText)) {
        for (const std::string& element : *elements) keep(element);
    } else {
        forEachLine(reply, [&](std::string_view line) {
            re2::StringPiece rest = piece(trimSpace(line));
            RE2::Consume(&rest, idLinePrefixPattern());
            keep(view(rest));
        });
    }
    if (ids.size() > maxRecommendationIds) ids.resize(maxRecommendationIds);
    return ids;
}

}  // namespace melvo
