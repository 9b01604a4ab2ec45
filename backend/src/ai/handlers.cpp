#include "ai/handlers.hpp"

#include <algorithm>
#include <chrono>
#include <exception>
#include <string>
#include <string_view>
#include <variant>

#include "activity/call_record.hpp"
#include "ai/recommendation_flow.hpp"
#include "ai/recommendation_request.hpp"
#include "ai/station_flow.hpp"
#include "ai/station_request.hpp"
#include "chat_api/model_client.hpp"
#include "reply_text/song.hpp"
#include "config/fresh_settings.hpp"
#include "core/log.hpp"
#include "http/blocking.hpp"
#include "http/json_body.hpp"
#include "http/json_reply.hpp"

namespace melvo {

namespace {

constexpr std::size_t recommendationBodyLimit = 131072;
constexpr std::size_t stationBodyLimit = 524288;

constexpr std::string_view msgAiDisabled = "AI 推荐未启用";
constexpr std::string_view msgUpstreamFailed = "AI 上游请求失败";
constexpr std::string_view logRecommendationFailed = "AI 请求失败: %v";
constexpr std::string_view logStationFailed = "AI 歌手挑选失败: %v";

// The outcome of a call that ended with `result`: no request sent means the
// settings do not allow one; a readable reply with nothing the player can use
// is a bad reply.
template <class T>
void noteResult(CallFacts& facts, const Result<T, UpstreamError>& result, std::int64_t items) {
    if (!result && facts.upstreamCalls == 0) facts.outcome = CallOutcome::disabled;
    if (result && facts.outcome == CallOutcome::ok && items == 0) facts.outcome = CallOutcome::badReply;
}

std::int64_t itemCount(const Recommendations& picks) {
    return static_cast<std::int64_t>(std::visit([](const auto& list) { return list.size(); }, picks));
}

// Counts the request against the client's allowance; the 429 when it is spent.
template <class T>
struct Admitted {
    AiSettings settings;
    T body;
};

// The first steps both endpoints share: settings, switch, allowance, body.
// Gives the settings and the decoded request, or the reply that ends it.
template <class T>
boost::asio::awaitable<Result<Admitted<T>, http::Response>> admit(const AiServices& ai, http::Request& req,
                                                                  std::size_t bodyLimit, CallRecord& record) {
    const auto current = co_await freshSettings(ai.config);
    if (!current->ai.enabled) {
        record.facts.outcome = CallOutcome::disabled;
        // A file that cannot be used switched it off, not the owner.
        record.facts.note = current->problem;
        record.finish(callTargetOf(current->ai));
        co_return errorReply(503, msgAiDisabled);
    }
    if (auto refusal = refusedByLimit(*ai.limiter, req)) {
        record.facts.outcome = CallOutcome::limited;
        record.finish(callTargetOf(current->ai));
        co_return std::move(*refusal);
    }
    logWithheldKey(current->ai);
    auto body = co_await readJsonBody<T>(req, bodyLimit);
    if (!body) co_return std::move(body).error();
    co_return Admitted<T>{current->ai, std::move(*body)};
}

json::Value stringArray(const std::vector<std::string>& texts) {
    json::Value out = json::Value::array();
    for (const std::string& t : texts) out.push(t);
    return out;
}

json::Value recommendationsJson(const Recommendations& picks) {
    if (const auto* ids = std::get_if<std::vector<std::string>>(&picks)) return stringArray(*ids);
    json::Value out = json::Value::array();
    for (const Song& s : std::get<std::vector<Song>>(picks)) out.push(toJson(s));
    return out;
}

}  // namespace

HandlerResult handleRecommendations(const AiServices& ai, http::Request& req) {
    CallRecord record(*ai.activity, req, AiFeature::recommendations);
    auto in = co_await admit<RecommendationRequest>(ai, req, recommendationBodyLimit, record);
    if (!in) co_return std::move(in).error();
    auto cleaned = cleanRecommendationRequest(in->body);
    if (!cleaned) co_return errorReply(400, cleaned.error().message());
    in->body = {};  // while the model call runs, only the cleaned request is kept

    const CallContext ctx = callContextFor(ai, in->settings, req, record.facts);
    try {
        auto result = co_await requestRecommendations(ctx, ai.model, in->settings, *cleaned);
        const std::int64_t items = result ? itemCount(*result) : 0;
        noteResult(record.facts, result, items);
        record.finish(callTargetOf(in->settings), items);
        if (!result) co_return errorReply(result.error().status, result.error().msg);
        co_return jsonReply(200, json::Value::object({{"recommendations", recommendationsJson(*result)}}));
    } catch (const std::exception& e) {
        logf(logRecommendationFailed, e.what());
    }
    record.facts.outcome = CallOutcome::upstreamError;
    record.finish(callTargetOf(in->settings));
    co_return errorReply(502, msgUpstreamFailed);
}

HandlerResult handleStationArtists(const AiServices& ai, http::Request& req) {
    CallRecord record(*ai.activity, req, AiFeature::artists);
    auto in = co_await admit<StationRequest>(ai, req, stationBodyLimit, record);
    if (!in) co_return std::move(in).error();
    auto cleaned = cleanStationRequest(in->body);
    if (!cleaned) co_return errorReply(400, cleaned.error().message());
    in->body = {};  // while the model call runs, only the cleaned request is kept

    const CallContext ctx = callContextFor(ai, in->settings, req, record.facts);
    try {
        auto result = co_await requestStationArtists(ctx, ai.model, in->settings, *cleaned);
        const std::int64_t items = result ? static_cast<std::int64_t>(result->size()) : 0;
        noteResult(record.facts, result, items);
        record.finish(callTargetOf(in->settings), items);
        if (!result) co_return errorReply(result.error().status, result.error().msg);
        co_return jsonReply(200, json::Value::object({{"artists", stringArray(*result)}}));
    } catch (const std::exception& e) {
        logf(logStationFailed, e.what());
    }
    record.facts.outcome = CallOutcome::upstreamError;
    record.finish(callTargetOf(in->settings));
    co_return errorReply(502, msgUpstreamFailed);
}

}  // namespace melvo
