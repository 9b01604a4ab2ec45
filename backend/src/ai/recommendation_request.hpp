#pragma once
// The body of a recommendation request: the song playing now and, for picks
// from the user's own library, the candidate songs.
#include <cstdint>
#include <vector>

#include "reply_text/song.hpp"
#include "core/result.hpp"

namespace melvo {

struct RecommendationRequest {
    Song song;
    std::int64_t count = 0;
    std::vector<Song> candidates;
};

void bindFields(json::FieldSet& f, RecommendationRequest& r);

inline constexpr std::int64_t defaultRecommendationCount = 5;
inline constexpr std::int64_t maxRecommendationCount = 20;

// The browser's request bounded before any of it reaches a prompt: the song
// checked (title, artist and album only), the candidates validated, count 5
// when 0 or less and at most 20. The error is the message of a 400 reply.
Result<RecommendationRequest> cleanRecommendationRequest(const RecommendationRequest& sent);

}  // namespace melvo
