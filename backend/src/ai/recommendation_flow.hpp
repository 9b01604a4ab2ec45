#pragma once
// Song recommendations as an AI feature (see ai/feature.hpp): free
// suggestions when no candidate is left, picks among the candidates
// otherwise.
#include <cstddef>
#include <string>
#include <string_view>

#include "activity/activity_log.hpp"
#include "ai/feature.hpp"
#include "ai/recommendation_request.hpp"
#include "chat_api/upstream_reply.hpp"

namespace melvo {

inline constexpr std::string_view logRecommendationFailed = "AI 请求失败: %v";

struct RecommendationFeature {
    using Request = RecommendationRequest;
    static constexpr AiFeature kind = AiFeature::recommendations;
    static constexpr std::size_t bodyLimit = 131072;
    static constexpr std::string_view logFailed = logRecommendationFailed;

    static Result<Request> clean(const Request& sent) { return cleanRecommendationRequest(sent); }
    static std::string prompt(const Request& r);
    // {"recommendations":[…]}: the picked ids in candidate mode, songs with
    // title and artist in free mode, at most `count`. A free answer that
    // stood only in the reasoning counts only by its last JSON array: a
    // drafted list would otherwise count.
    static FeatureReply read(const ModelAnswer& answer, const Request& r);
};

}  // namespace melvo
