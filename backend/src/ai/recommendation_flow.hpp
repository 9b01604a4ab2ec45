#pragma once
// One recommendation request end to end: free suggestions when no candidate
// is left, picks among the candidates otherwise.
#include <boost/asio/awaitable.hpp>
#include <string>
#include <variant>
#include <vector>

#include "chat_api/model_client.hpp"
#include "ai/recommendation_request.hpp"
#include "reply_text/song.hpp"

namespace melvo {

// Candidate mode: the picked ids; free mode: songs with title and artist.
using Recommendations = std::variant<std::vector<std::string>, std::vector<Song>>;

// `r` cleaned by cleanRecommendationRequest.
boost::asio::awaitable<Result<Recommendations, UpstreamError>> requestRecommendations(
    const CallContext& ctx, const ModelApi& api, const AiSettings& settings, const RecommendationRequest& r);

}  // namespace melvo
