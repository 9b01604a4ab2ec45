#pragma once
// One station request end to end: build the prompt, call the model, keep
// only names from the offered list.
#include <boost/asio/awaitable.hpp>
#include <string>
#include <vector>

#include "chat_api/model_client.hpp"
#include "ai/station_request.hpp"

namespace melvo {

// `r` cleaned by cleanStationRequest: its artists are the names still on offer.
boost::asio::awaitable<Result<std::vector<std::string>, UpstreamError>> requestStationArtists(
    const CallContext& ctx, const ModelApi& api, const AiSettings& settings, const StationRequest& r);

}  // namespace melvo
