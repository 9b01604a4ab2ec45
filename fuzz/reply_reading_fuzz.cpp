// The three reply parsers together. Input: one byte for the station limit,
// then the offered names (or ids) one per line, a NUL, and the model's reply
// (without a NUL the reply stands alone and nothing is offered). Properties:
// nothing outside the offered list, nothing twice, the limits hold; and
// reasoning is never read: the reply behind a <think> block that repeats it
// (tags defused) reads exactly as the reply alone.
#include <set>

#include "reply_text/artist_parser.hpp"
#include "reply_text/recommendation_parser.hpp"
#include "core/text.hpp"
#include "fuzz_check.hpp"

using namespace melvo;

namespace {

struct Reading {
    std::vector<std::string> names;
    std::vector<std::string> ids;
    std::vector<Song> songs;
    bool operator==(const Reading&) const = default;
};

Reading readAll(std::string_view reply, const NameSet& offered, std::int64_t limit) {
    return {parseArtistNames(reply, offered, limit), parseRecommendationIds(reply, offered),
            parseRecommendations(reply)};
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    const std::int64_t limit = static_cast<std::int64_t>(data[0] % 16) - 2;
    const auto [offeredText, reply] = fuzz::splitAtNul(fuzz::asText(data + 1, size - 1));

    NameSet offered;
    if (!offeredText.empty()) {
        for (std::string_view line : fuzz::lines(offeredText)) {
            line = trimSpace(line);
            if (!line.empty()) offered.emplace(line);
        }
    }

    const Reading got = readAll(reply, offered, limit);
    FUZZ_CHECK(static_cast<std::int64_t>(got.names.size()) <= std::max<std::int64_t>(limit, 0));
    FUZZ_CHECK(got.ids.size() <= maxRecommendationIds);
    for (const auto* list : {&got.names, &got.ids}) {
        FUZZ_CHECK(std::set<std::string>(list->begin(), list->end()).size() == list->size());
        for (const std::string& item : *list) {
            FUZZ_CHECK(!item.empty() && trimSpace(item) == item);
            if (!offered.empty() || list == &got.names) FUZZ_CHECK(offered.count(item) == 1);
        }
    }
    std::set<std::pair<std::string, std::string>> seen;
    for (const Song& s : got.songs) {
        FUZZ_CHECK(!s.title.empty() && trimSpace(s.title) == s.title);
        FUZZ_CHECK(!s.artist.empty() && trimSpace(s.artist) == s.artist);
        FUZZ_CHECK(s.id.empty() && s.album.empty() && s.genre.empty() && s.year == 0);
        FUZZ_CHECK(seen.emplace(asciiLower(s.title), asciiLower(s.artist)).second);
    }

    std::string reasoning(reply);
    for (char& c : reasoning) {
        if (c == '<') c = '(';
    }
    FUZZ_CHECK(readAll("<think>" + reasoning + "</think>" + std::string(reply), offered, limit) == got);
    return 0;
}
