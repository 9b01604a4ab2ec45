// Request bodies through the binder into the two AI request records, then
// through the input cleaning: whatever is read comes out bounded and valid.
#include "ai/recommendation_request.hpp"
#include "reply_text/song.hpp"
#include "ai/station_request.hpp"
#include "core/json_binder.hpp"
#include "core/json_reader.hpp"
#include "core/json_writer.hpp"
#include "core/text.hpp"
#include "fuzz_check.hpp"

using namespace melvo;

namespace {

constexpr std::size_t fieldLimit = 300;

bool bounded(const std::string& s) { return s.size() <= fieldLimit && isValidUtf8(s); }

void checkCleaned(const Song& s) {
    FUZZ_CHECK(bounded(s.id) && bounded(s.title) && bounded(s.artist) && bounded(s.album) && bounded(s.genre));
    FUZZ_CHECK(s.year == 0 || (s.year >= minYear && s.year <= maxYear));
}

void checkSong(const Song& in) {
    const std::optional<Song> v = validateSong(in);
    if (!v) return;
    FUZZ_CHECK(bounded(v->title) && bounded(v->artist) && bounded(v->album));
    FUZZ_CHECK(v->id.empty() && v->genre.empty() && v->year == 0);
    FUZZ_CHECK(!v->title.empty() && !v->artist.empty());
    (void)v->describe();
    FUZZ_CHECK(json::encode(toJson(*v)).ok());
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
    if (!first) return 0;

    RecommendationRequest rec;
    if (json::bind(*first, rec).ok()) {
        checkSong(rec.song);
        const auto candidates = validateCandidates(rec.candidates);
        FUZZ_CHECK(candidates.size() <= candidateWindow);
        for (const Song& c : candidates) {
            checkCleaned(c);
            FUZZ_CHECK(!c.id.empty() && !c.title.empty() && !c.artist.empty());
        }
        const std::int64_t count = clampCount(rec.count, 5, 20);
        FUZZ_CHECK(count >= 1 && count <= 20);
    }

    StationRequest st;
    if (json::bind(*first, st).ok()) {
        checkSong(st.seed);
        checkNames(st.artists, 800);
        checkNames(st.played, 80);
        checkNames(st.favorites, 40);
        const auto recent = clampSongs(st.recent, 20);
        FUZZ_CHECK(recent.size() <= 20);
        for (const Song& s : recent) {
            checkCleaned(s);
            FUZZ_CHECK(s.id.empty() && !s.title.empty() && !s.artist.empty());
        }
    }
    return 0;
}
