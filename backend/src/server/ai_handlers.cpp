// The two AI endpoints. Both check, in this order, that AI is switched on,
// that the client is within its allowance (before its body is read), and
// that the body is a readable request; then they clean the browser's input,
// call the model under a deadline tied to the request, and answer with
// exactly one JSON reply.
#include <chrono>
#include <exception>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "ai/artist_parser.hpp"
#include "ai/model_client.hpp"
#include "ai/recommendation_flow.hpp"
#include "ai/recommendation_request.hpp"
#include "ai/song.hpp"
#include "ai/station_flow.hpp"
#include "ai/station_request.hpp"
#include "config/effective_settings.hpp"
#include "core/json_reader.hpp"
#include "core/log.hpp"
#include "core/text.hpp"
#include "server/blocking.hpp"
#include "server/handlers.hpp"
#include "server/json_reply.hpp"
#include "server/rate_limiter.hpp"

namespace melvo {

namespace {

constexpr std::size_t recommendationBodyLimit = 131072;
constexpr std::size_t stationBodyLimit = 524288;

constexpr std::size_t playedLimit = 80;
constexpr std::size_t offeredLimit = 800;
constexpr std::size_t recentLimit = 20;
constexpr std::size_t favoritesLimit = 40;

constexpr std::string_view msgAIDisabled = "AI 推荐未启用";
constexpr std::string_view msgTooManyRequests = "请求过于频繁，请稍后再试";
constexpr std::string_view msgBodyTooLarge = "请求体过大";
constexpr std::string_view msgBodyInvalid = "请求体必须是合法 JSON";
constexpr std::string_view msgNoSong = "缺少有效的歌曲信息";
constexpr std::string_view msgNoArtistsLeft = "没有可用的歌手了";
constexpr std::string_view msgUpstreamFailed = "AI 上游请求失败";
constexpr std::string_view logRecommendationFailed = "AI 请求失败: %v";
constexpr std::string_view logStationFailed = "AI 歌手挑选失败: %v";

// The first steps both endpoints share: settings, switch, allowance, body.
// Gives the settings and the decoded request, or the reply that ends it.
template <class T>
struct admitted {
    aiSettings settings;
    T body{};
    std::optional<http::Response> refusal;
};

template <class T>
boost::asio::awaitable<admitted<T>> admit(const server& srv, http::Request& req, std::size_t bodyLimit) {
    admitted<T> out;
    currentSettings current = co_await runBlocking([&srv] { return currentConfig(srv); });
    out.settings = std::move(current.ai);
    if (!out.settings.enabled) {
        out.refusal = writeError(503, msgAIDisabled);
        co_return out;
    }
    if (srv.limiter->limited(remoteKey(req), std::chrono::steady_clock::now())) {
        out.refusal = writeError(429, msgTooManyRequests);
        co_return out;
    }
    // One byte past the limit tells a body that is too long from one that
    // ends exactly at it.
    const std::string body = co_await req.readBody(bodyLimit + 1);
    const json::BodyValue first = json::parseFirstValue(body, bodyLimit);
    if (first.outcome == json::BodyValue::Outcome::tooLarge) {
        out.refusal = writeError(413, msgBodyTooLarge);
    } else if (first.outcome != json::BodyValue::Outcome::ok || json::bind(first.value, out.body)) {
        out.refusal = writeError(400, msgBodyInvalid);
    }
    co_return out;
}

// Ends with the request (the browser went away) or after the AI time limit.
CallContext callContextFor(const server& srv, const http::Request& req) {
    return CallContext{std::chrono::steady_clock::now() + srv.aiTimeout, req.cancel};
}

json::Value stringArray(const std::vector<std::string>& texts) {
    json::Value out = json::Value::array();
    for (const std::string& t : texts) out.push(t);
    return out;
}

}  // namespace

HandlerResult handleAI(const server& srv, http::Request& req) {
    admitted<aiRequest> in = co_await admit<aiRequest>(srv, req, recommendationBodyLimit);
    if (in.refusal) co_return std::move(*in.refusal);

    const ValidatedSong current = validateSong(in.body.Song);
    if (!current.usable) co_return writeError(400, msgNoSong);

    const CallContext ctx = callContextFor(srv, req);
    const std::vector<Song> candidates = validateCandidates(in.body.Candidates);

    recommendationResult result;
    try {
        result = co_await requestRecommendations(ctx, *srv.client, in.body.Count, candidates, in.settings,
                                                 current.song);
    } catch (const std::exception& e) {
        logf(logRecommendationFailed, e.what());
        co_return writeError(502, msgUpstreamFailed);
    }
    if (result.error) co_return writeError(result.error->status, result.error->msg);

    json::Value picks = json::Value::array();
    if (const auto* ids = std::get_if<std::vector<std::string>>(&result.picks)) {
        picks = stringArray(*ids);
    } else {
        for (const Song& s : std::get<std::vector<Song>>(result.picks)) picks.push(toJSON(s));
    }
    co_return writeJSON(200, json::Value::object({{"recommendations", std::move(picks)}}));
}

HandlerResult handleStationArtists(const server& srv, http::Request& req) {
    admitted<stationRequest> in = co_await admit<stationRequest>(srv, req, stationBodyLimit);
    if (in.refusal) co_return std::move(*in.refusal);
    const stationRequest& sent = in.body;

    auto [seed, usable] = validateSong(sent.Seed);
    if (!usable) co_return writeError(400, msgNoSong);
    // Unlike other songs' years, the seed's is shown as sent.
    seed.Genre = clampField(sent.Seed.Genre);
    seed.Year = sent.Seed.Year;

    std::vector<std::string> played = clampNames(sent.Played, playedLimit);
    const nameSet playedSet(played.begin(), played.end());
    std::vector<std::string> available;
    for (std::string& name : clampNames(sent.Artists, offeredLimit)) {
        if (playedSet.count(name) == 0) available.push_back(std::move(name));
    }
    if (available.empty()) co_return writeError(400, msgNoArtistsLeft);

    const CallContext ctx = callContextFor(srv, req);
    stationRequest cleaned;
    cleaned.Seed = std::move(seed);
    cleaned.Recent = clampSongs(sent.Recent, recentLimit);
    cleaned.Favorites = clampNames(sent.Favorites, favoritesLimit);
    cleaned.Artists = std::move(available);
    cleaned.Played = std::move(played);
    cleaned.Round = sent.Round;
    cleaned.Count = sent.Count;

    stationResult result;
    try {
        result = co_await requestStationArtists(ctx, *srv.client, in.settings, std::move(cleaned));
    } catch (const std::exception& e) {
        logf(logStationFailed, e.what());
        co_return writeError(502, msgUpstreamFailed);
    }
    if (result.error) co_return writeError(result.error->status, result.error->msg);
    co_return writeJSON(200, json::Value::object({{"artists", stringArray(result.names)}}));
}

}  // namespace melvo
