// Request bodies through the binder into the two AI request records, then
// through the input cleaning: whatever is read comes out bounded and valid.
#include "ai/recommendation_request.hpp"
#include "ai/song.hpp"
#include "ai/station_request.hpp"
#include "core/json_reader.hpp"
#include "core/json_writer.hpp"
#include "core/text.hpp"
#include "fuzz_check.hpp"

using namespace melvo;

namespace {

constexpr std::size_t fieldLimit = 300;

bool bounded(const std::string& s) { return s.size() <= fieldLimit && isValidUtf8(s); }

void checkCleaned(const Song& s) {
    FUZZ_CHECK(bounded(s.ID) && bounded(s.Title) && bounded(s.Artist) && bounded(s.Album) && bounded(s.Genre));
    FUZZ_CHECK(s.Year == 0 || (s.Year >= minYear && s.Year <= maxYear));
}

void checkSong(const Song& in) {
    const ValidatedSong v = validateSong(in);
    FUZZ_CHECK(bounded(v.song.Title) && bounded(v.song.Artist) && bounded(v.song.Album));
    FUZZ_CHECK(v.song.ID.empty() && v.song.Genre.empty() && v.song.Year == 0);
    FUZZ_CHECK(v.usable == (!v.song.Title.empty() && !v.song.Artist.empty()));
    (void)v.song.describe();
    FUZZ_CHECK(json::encode(toJSON(v.song)).ok());
}

void checkNames(const std::vector<std::string>& names, std::size_t limit) {
    const auto out = clampNames(names, limit);
    FUZZ_CHECK(out.size() <= limit && out.size() <= names.size());
    for (const auto& n : out) FUZZ_CHECK(!n.empty() && bounded(n));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view body = fuzz::asText(data, size);

    const auto first = json::parseFirstValue(body, 524288);
    if (first.outcome != json::BodyValue::Outcome::ok) return 0;

    aiRequest rec;
    if (!json::bind(first.value, rec)) {
        checkSong(rec.Song);
        const auto candidates = validateCandidates(rec.Candidates);
        FUZZ_CHECK(candidates.size() <= candidateWindow);
        for (const Song& c : candidates) {
            checkCleaned(c);
            FUZZ_CHECK(!c.ID.empty() && !c.Title.empty() && !c.Artist.empty());
        }
        const std::int64_t count = clampCount(rec.Count, 5, 20);
        FUZZ_CHECK(count >= 1 && count <= 20);
    }

    stationRequest st;
    if (!json::bind(first.value, st)) {
        checkSong(st.Seed);
        checkNames(st.Artists, 800);
        checkNames(st.Played, 80);
        checkNames(st.Favorites, 40);
        const auto recent = clampSongs(st.Recent, 20);
        FUZZ_CHECK(recent.size() <= 20);
        for (const Song& s : recent) {
            checkCleaned(s);
            FUZZ_CHECK(s.ID.empty() && !s.Title.empty() && !s.Artist.empty());
        }
    }
    return 0;
}
