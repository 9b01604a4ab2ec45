#pragma once
// The body of a recommendation request: the song playing now and, for picks
// from the user's own library, the candidate songs.
#include <cstdint>
#include <vector>

#include "ai/song.hpp"

namespace melvo {

struct aiRequest {
    melvo::Song Song;
    std::int64_t Count = 0;
    std::vector<melvo::Song> Candidates;
};

void bindFields(json::FieldSet& f, aiRequest& r);

}  // namespace melvo
