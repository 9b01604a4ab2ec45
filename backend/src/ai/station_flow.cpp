#include "ai/station_flow.hpp"

#include "ai/artist_parser.hpp"
#include "ai/station_prompt.hpp"

namespace melvo {

stationRequest adjustStationRequest(stationRequest r) {
    r.Count = clampCount(r.Count, defaultStationCount, maxStationCount);
    if (r.Round <= 0) r.Round = 1;
    return r;
}

boost::asio::awaitable<stationResult> requestStationArtists(const CallContext& ctx, httpClient& client,
                                                            const aiSettings& settings, stationRequest r) {
    if (r.Artists.empty()) co_return stationResult{{}, upstreamErr(400, msgNoArtistList)};
    r = adjustStationRequest(std::move(r));
    const std::string prompt = buildStationPrompt(r);

    ModelResult reply = co_await callModel(ctx, client, prompt, settings);
    if (!reply.ok()) co_return stationResult{{}, std::move(reply.error)};

    const nameSet allowed(r.Artists.begin(), r.Artists.end());
    co_return stationResult{parseArtistNames(reply.text, allowed, r.Count), std::nullopt};
}

}  // namespace melvo
