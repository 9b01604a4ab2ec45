#pragma once
// One station request end to end: adjust count and round, build the prompt,
// call the model, keep only names from the offered list.
#include <boost/asio/awaitable.hpp>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "ai/model_client.hpp"
#include "ai/station_request.hpp"

namespace melvo {

inline constexpr std::int64_t defaultStationCount = 6;
inline constexpr std::int64_t maxStationCount = 12;

inline constexpr std::string_view msgNoArtistList = "缺少可选的歌手名单";

struct stationResult {
    std::vector<std::string> names;
    std::optional<upstreamError> error;
};

// Count 6 when 0 or less and at most 12; round 1 when 0 or less.
stationRequest adjustStationRequest(stationRequest r);

// `r` cleaned by the caller: Artists holds only the names still available.
boost::asio::awaitable<stationResult> requestStationArtists(const CallContext& ctx, httpClient& client,
                                                            const aiSettings& settings, stationRequest r);

}  // namespace melvo
