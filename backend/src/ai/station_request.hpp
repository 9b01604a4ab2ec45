#pragma once
// The body of a station request: where the station started, what it played,
// and the artists the model may choose from.
#include <cstdint>
#include <string>
#include <vector>

#include "ai/song.hpp"

namespace melvo {

struct stationRequest {
    Song Seed;
    std::vector<Song> Recent;  // newest first
    std::vector<std::string> Artists;
    std::vector<std::string> Favorites;
    std::vector<std::string> Played;  // used in earlier rounds of this station
    std::int64_t Round = 0;
    std::int64_t Count = 0;
};

void bindFields(json::FieldSet& f, stationRequest& r);

}  // namespace melvo
