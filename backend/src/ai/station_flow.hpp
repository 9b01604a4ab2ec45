#pragma once
// The radio station's artist choice as an AI feature (see ai/feature.hpp):
// only names from the offered list count.
#include <cstddef>
#include <string>
#include <string_view>

#include "activity/activity_log.hpp"
#include "ai/feature.hpp"
#include "ai/station_request.hpp"
#include "chat_api/upstream_reply.hpp"

namespace melvo {

inline constexpr std::string_view logStationFailed = "AI 歌手挑选失败: %v";

struct StationFeature {
    using Request = StationRequest;
    static constexpr AiFeature kind = AiFeature::artists;
    static constexpr std::size_t bodyLimit = 524288;
    static constexpr std::string_view logFailed = logStationFailed;

    static Result<Request> clean(const Request& sent) { return cleanStationRequest(sent); }
    static std::string prompt(const Request& r);
    // {"artists":[…]}: names from the offered list (the cleaned request's
    // artists), at most `count`.
    static FeatureReply read(const ModelAnswer& answer, const Request& r);
};

}  // namespace melvo
