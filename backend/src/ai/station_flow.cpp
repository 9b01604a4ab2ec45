#include "ai/station_flow.hpp"

#include "reply_text/artist_parser.hpp"
#include "ai/station_prompt.hpp"

namespace melvo {

boost::asio::awaitable<Result<std::vector<std::string>, UpstreamError>> requestStationArtists(
    const CallContext& ctx, const ModelApi& api, const AiSettings& settings, const StationRequest& r) {
    const std::string prompt = buildStationPrompt(r);
    ModelResult reply = co_await callModel(ctx, api, prompt, settings);
    if (!reply) co_return std::move(reply).error();
    const NameSet allowed(r.artists.begin(), r.artists.end());
    co_return parseArtistNames(*reply, allowed, r.count);
}

}  // namespace melvo
