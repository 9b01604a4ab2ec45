#include "ai/station_request.hpp"

#include <unordered_set>

#include "core/json_binder.hpp"
#include "core/text.hpp"

namespace melvo {

void bindFields(json::FieldSet& f, StationRequest& r) {
    f.field("seed", r.seed);
    // Only the first recentLimit songs are ever used.
    f.field("recent", r.recent, recentLimit);
    f.field("artists", r.artists);
    f.field("favorites", r.favorites);
    f.field("played", r.played);
    f.field("round", r.round);
    f.field("count", r.count);
}

Result<StationRequest> cleanStationRequest(const StationRequest& sent) {
    std::optional<Song> seed = validateSong(sent.seed);
    if (!seed) return Error{std::string(msgNoSong)};
    // Unlike other songs' years, the seed's is shown as sent.
    seed->genre = clampField(sent.seed.genre);
    seed->year = sent.seed.year;

    StationRequest out;
    out.played = clampNames(sent.played, playedLimit);
    const std::unordered_set<std::string> played(out.played.begin(), out.played.end());
    for (std::string& name : clampNames(sent.artists, offeredLimit)) {
        if (played.count(name) == 0) out.artists.push_back(std::move(name));
    }
    if (out.artists.empty()) return Error{std::string(msgNoArtistsLeft)};
    out.seed = std::move(*seed);
    out.recent = clampSongs(sent.recent, recentLimit);
    out.favorites = clampNames(sent.favorites, favoritesLimit);
    out.round = sent.round <= 0 ? 1 : sent.round;
    out.count = clampCount(sent.count, defaultStationCount, maxStationCount);
    return out;
}

}  // namespace melvo
