#include "ai/handlers.hpp"

#include <chrono>
#include <exception>
#include <string>
#include <string_view>
#include <variant>

#include "ai/model_client.hpp"
#include "ai/recommendation_flow.hpp"
#include "ai/recommendation_request.hpp"
#include "ai/song.hpp"
#include "ai/station_flow.hpp"
#include "ai/station_request.hpp"
#include "core/log.hpp"
#include "http/blocking.hpp"
#include "http/json_body.hpp"
#include "http/json_reply.hpp"

namespace melvo {

namespace {

constexpr std::size_t recommendationBodyLimit = 131072;
constexpr std::size_t stationBodyLimit = 524288;

constexpr std::string_view msgAIDisabled = "AI 推荐未启用";
constexpr std::string_view msgTooManyRequests = "请求过于频繁，请稍后再试";
constexpr std::string_view msgUpstreamFailed = "AI 上游请求失败";
constexpr std::string_view logRecommendationFailed = "AI 请求失败: %v";
constexpr std::string_view logStationFailed = "AI 歌手挑选失败: %v";

template <class T>
struct Admitted {
    AiSettings settings;
    T body;
};

// The first steps both endpoints share: settings, switch, allowance, body.
// Gives the settings and the decoded request, or the reply that ends it.
template <class T>
boost::asio::awaitable<Result<Admitted<T>, http::Response>> admit(const AiServices& ai, http::Request& req,
                                                                  std::size_t bodyLimit) {
    CurrentSettings current = co_await runBlocking([&ai] { return currentConfig(ai.config); });
    if (!current.ai.enabled) co_return errorReply(503, msgAIDisabled);
    const auto now = std::chrono::steady_clock::now();
    if (ai.limiter->limited(req, now)) {
        http::Response refusal = errorReply(429, msgTooManyRequests);
        refusal.headers.set("Retry-After", std::to_string(ai.limiter->retryAfter(req.peer, now)));
        co_return refusal;
    }
    auto body = co_await readJsonBody<T>(req, bodyLimit);
    if (!body) co_return std::move(body).error();
    co_return Admitted<T>{std::move(current.ai), std::move(*body)};
}

// Ends with the request (the browser went away) or after the AI time limit.
CallContext callContextFor(const AiServices& ai, const http::Request& req) {
    return CallContext{std::chrono::steady_clock::now() + ai.timeout, req.cancel};
}

json::Value stringArray(const std::vector<std::string>& texts) {
    json::Value out = json::Value::array();
    for (const std::string& t : texts) out.push(t);
    return out;
}

json::Value recommendationsJSON(const Recommendations& picks) {
    if (const auto* ids = std::get_if<std::vector<std::string>>(&picks)) return stringArray(*ids);
    json::Value out = json::Value::array();
    for (const Song& s : std::get<std::vector<Song>>(picks)) out.push(toJSON(s));
    return out;
}

}  // namespace

HandlerResult handleRecommendations(const AiServices& ai, http::Request& req) {
    auto in = co_await admit<RecommendationRequest>(ai, req, recommendationBodyLimit);
    if (!in) co_return std::move(in).error();
    auto cleaned = cleanRecommendationRequest(in->body);
    if (!cleaned) co_return errorReply(400, cleaned.error().message());

    const CallContext ctx = callContextFor(ai, req);
    try {
        auto result = co_await requestRecommendations(ctx, ai.model, in->settings, *cleaned);
        if (!result) co_return errorReply(result.error().status, result.error().msg);
        co_return jsonReply(200, json::Value::object({{"recommendations", recommendationsJSON(*result)}}));
    } catch (const std::exception& e) {
        logf(logRecommendationFailed, e.what());
    }
    co_return errorReply(502, msgUpstreamFailed);
}

HandlerResult handleStationArtists(const AiServices& ai, http::Request& req) {
    auto in = co_await admit<StationRequest>(ai, req, stationBodyLimit);
    if (!in) co_return std::move(in).error();
    auto cleaned = cleanStationRequest(in->body);
    if (!cleaned) co_return errorReply(400, cleaned.error().message());

    const CallContext ctx = callContextFor(ai, req);
    try {
        auto result = co_await requestStationArtists(ctx, ai.model, in->settings, *cleaned);
        if (!result) co_return errorReply(result.error().status, result.error().msg);
        co_return jsonReply(200, json::Value::object({{"artists", stringArray(*result)}}));
    } catch (const std::exception& e) {
        logf(logStationFailed, e.what());
    }
    co_return errorReply(502, msgUpstreamFailed);
}

}  // namespace melvo
