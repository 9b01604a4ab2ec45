#pragma once
// The body of a station request: where the station started, what it played,
// and the artists the model may choose from.
#include <cstdint>
#include <string>
#include <vector>

#include "reply_text/song.hpp"
#include "core/result.hpp"

namespace melvo {

struct StationRequest {
    Song seed;
    std::vector<Song> recent;  // newest first
    std::vector<std::string> artists;
    std::vector<std::string> favorites;
    std::vector<std::string> played;  // used in earlier rounds of this station
    std::int64_t round = 0;
    std::int64_t count = 0;
};

void bindFields(json::FieldSet& f, StationRequest& r);

inline constexpr std::int64_t defaultStationCount = 6;
inline constexpr std::int64_t maxStationCount = 12;
inline constexpr std::size_t playedLimit = 80;
inline constexpr std::size_t offeredLimit = 800;
inline constexpr std::size_t recentLimit = 20;
inline constexpr std::size_t favoritesLimit = 40;

inline constexpr std::string_view msgNoArtistsLeft = "没有可用的歌手了";

// The browser's request bounded before any of it reaches a prompt: the seed
// checked (its genre clamped, its year as sent), recent songs and favourites
// clamped, the played artists taken out of the offered ones, count 6 when 0
// or less and at most 12, round 1 when 0 or less. The error is the message of
// a 400 reply: no usable seed, or no artist left to offer.
Result<StationRequest> cleanStationRequest(const StationRequest& sent);

}  // namespace melvo
