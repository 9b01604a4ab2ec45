#pragma once
// One recommendation request end to end: free suggestions when no candidate
// is left, picks among the candidates otherwise.
#include <boost/asio/awaitable.hpp>
#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "ai/model_client.hpp"
#include "ai/song.hpp"

namespace melvo {

inline constexpr std::int64_t defaultRecommendationCount = 5;
inline constexpr std::int64_t maxRecommendationCount = 20;

struct recommendationResult {
    // Candidate mode: the picked ids; free mode: songs with title and artist.
    std::variant<std::vector<std::string>, std::vector<Song>> picks;
    std::optional<upstreamError> error;
};

// `candidates` and `song` cleaned by the caller; `count` as the browser sent it.
boost::asio::awaitable<recommendationResult> requestRecommendations(const CallContext& ctx, httpClient& client,
                                                                    std::int64_t count,
                                                                    const std::vector<Song>& candidates,
                                                                    const aiSettings& settings, const Song& song);

}  // namespace melvo
