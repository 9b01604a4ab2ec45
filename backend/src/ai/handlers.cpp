#include "ai/handlers.hpp"

#include <exception>
#include <string_view>

#include "activity/call_record.hpp"
#include "ai/recommendation_flow.hpp"
#include "ai/station_flow.hpp"
#include "chat_api/model_client.hpp"
#include "config/fresh_settings.hpp"
#include "core/log.hpp"
#include "http/json_body.hpp"
#include "http/json_reply.hpp"

namespace melvo {

namespace {

constexpr std::string_view msgAiDisabled = "AI 推荐未启用";
constexpr std::string_view msgUpstreamFailed = "AI 上游请求失败";

template <class T>
struct Admitted {
    AiSettings settings;
    T body;
};

// The first steps: settings, switch, allowance (counted before the body is
// read; the 429 when it is spent), body. Gives the settings and the decoded
// request, or the reply that ends it.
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

// One endpoint for each feature (see ai/feature.hpp).
template <class Feature>
HandlerResult handleFeature(const AiServices& ai, http::Request& req) {
    CallRecord record(*ai.activity, req, Feature::kind);
    auto in = co_await admit<typename Feature::Request>(ai, req, Feature::bodyLimit, record);
    if (!in) co_return std::move(in).error();
    auto cleaned = Feature::clean(in->body);
    if (!cleaned) co_return errorReply(400, cleaned.error().message());
    in->body = {};  // while the model call runs, only the cleaned request is kept

    const CallTarget target = callTargetOf(in->settings);
    try {
        ModelCall call = co_await callModel(callContextFor(ai, in->settings, req), ai.model,
                                            Feature::prompt(*cleaned), in->settings);
        record.facts = std::move(call.facts);
        if (!call.answer) {
            record.finish(target);
            co_return errorReply(call.answer.error().status, call.answer.error().msg);
        }
        FeatureReply reply = Feature::read(*call.answer, *cleaned);
        // A readable reply with nothing the player can use is a bad reply.
        if (reply.items == 0 && record.facts.outcome == CallOutcome::ok) record.facts.outcome = CallOutcome::badReply;
        record.finish(target, reply.items);
        co_return jsonReply(200, reply.body);
    } catch (const std::exception& e) {
        logf(Feature::logFailed, e.what());
    }
    record.facts.outcome = CallOutcome::upstreamError;
    record.finish(target);
    co_return errorReply(502, msgUpstreamFailed);
}

}  // namespace

HandlerResult handleRecommendations(const AiServices& ai, http::Request& req) {
    return handleFeature<RecommendationFeature>(ai, req);
}

HandlerResult handleStationArtists(const AiServices& ai, http::Request& req) {
    return handleFeature<StationFeature>(ai, req);
}

}  // namespace melvo
