#include "ai/handlers.hpp"

#include <algorithm>
#include <chrono>
#include <exception>
#include <string>
#include <string_view>
#include <variant>

#include "ai/connection_check.hpp"
#include "ai/model_client.hpp"
#include "ai/recommendation_flow.hpp"
#include "ai/recommendation_request.hpp"
#include "ai/song.hpp"
#include "ai/station_flow.hpp"
#include "ai/station_request.hpp"
#include "config/address_field.hpp"
#include "config/fresh_settings.hpp"
#include "config/next_config.hpp"
#include "config/stored_secret.hpp"
#include "core/log.hpp"
#include "core/text.hpp"
#include "core/url.hpp"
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
constexpr std::string_view logEnvKeyWithheld =
    "环境变量 AI_API_KEY 只属于 AI_API_URL 的服务器，不会发往配置文件里的地址 %s";

constexpr std::size_t testBodyLimit = 16384;
constexpr std::string_view labelApiUrl = "AI API 地址";
constexpr std::string_view msgNeedAddress = "请先填写 API 地址。";
constexpr std::string_view msgNeedKey = "请填写 API Key：已保存的 Key 只会发往保存它时的地址。";
constexpr std::string_view msgNeedModel = "请填写模型 ID。";
constexpr std::string_view msgPickModel = "请填写模型 ID，可以从服务商的模型列表里选。";

// The connection check's body: the AI fields as the page's form holds them.
struct TestAiRequest {
    std::string provider;
    std::string apiUrl;
    std::string apiKey;
    std::string model;
    json::Value timeoutSeconds;  // as typed on the page, not yet saved
};
void bindFields(json::FieldSet& f, TestAiRequest& r) {
    f.field("provider", r.provider);
    f.field("apiUrl", r.apiUrl);
    f.field("apiKey", r.apiKey);
    f.field("model", r.model);
    f.field("timeoutSeconds", r.timeoutSeconds);
}

// Says, once for the request, that the environment's key was kept back from
// the address in effect (its scheme, host and port only: a path or query may
// hold secrets of its own).
void logWithheldKey(const AiSettings& s) {
    if (!s.envKeyWithheld) return;
    const auto url = parseHttpUrl(s.apiUrl);
    logf(logEnvKeyWithheld, url ? url->scheme + "://" + url->host + ":" + url->port : std::string("?"));
}

// Counts the request against the client's allowance; the 429 when it is spent.
std::optional<http::Response> refusedByLimit(const AiServices& ai, const http::Request& req) {
    const auto now = std::chrono::steady_clock::now();
    if (!ai.limiter->limited(req, now)) return std::nullopt;
    http::Response refusal = errorReply(429, msgTooManyRequests);
    refusal.headers.set("Retry-After", std::to_string(ai.limiter->retryAfter(req.peer, now)));
    return refusal;
}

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
    const auto current = co_await freshSettings(ai.config);
    if (!current->ai.enabled) co_return errorReply(503, msgAIDisabled);
    if (auto refusal = refusedByLimit(ai, req)) co_return std::move(*refusal);
    logWithheldKey(current->ai);
    auto body = co_await readJsonBody<T>(req, bodyLimit);
    if (!body) co_return std::move(body).error();
    co_return Admitted<T>{current->ai, std::move(*body)};
}

// The owner's time limit when one is stored, else AI_TIMEOUT_MS.
std::chrono::milliseconds aiLimitFor(const AiServices& ai, const AiSettings& settings) {
    if (settings.timeoutSeconds > 0) return std::chrono::seconds(settings.timeoutSeconds);
    return ai.timeout;
}

// Ends with the request (the browser went away) or after the AI time limit.
CallContext callContextFor(const AiServices& ai, const AiSettings& settings, const http::Request& req) {
    return CallContext{std::chrono::steady_clock::now() + aiLimitFor(ai, settings), req.cancel};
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

    const CallContext ctx = callContextFor(ai, in->settings, req);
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

    const CallContext ctx = callContextFor(ai, in->settings, req);
    try {
        auto result = co_await requestStationArtists(ctx, ai.model, in->settings, *cleaned);
        if (!result) co_return errorReply(result.error().status, result.error().msg);
        co_return jsonReply(200, json::Value::object({{"artists", stringArray(*result)}}));
    } catch (const std::exception& e) {
        logf(logStationFailed, e.what());
    }
    co_return errorReply(502, msgUpstreamFailed);
}

HandlerResult handleTestAi(const AiServices& ai, http::Request& req) {
    if (auto refusal = refusedByLimit(ai, req)) co_return std::move(*refusal);
    auto body = co_await readJsonBody<TestAiRequest>(req, testBodyLimit);
    if (!body) co_return std::move(body).error();
    auto apiUrl = checkAddressField(body->apiUrl, labelApiUrl);
    if (!apiUrl) co_return errorReply(400, apiUrl.error().message());

    AiCheckInput input;
    input.provider = parseProvider(body->provider);
    input.apiUrl = *apiUrl;
    input.model = clampField(body->model);
    input.apiKey = std::string(trimSpace(body->apiKey));
    auto answer = [](bool ok, std::string_view message) {
        return jsonReply(200, json::Value::object({{"message", message}, {"ok", ok}}));
    };
    if (input.apiUrl.empty()) co_return answer(false, msgNeedAddress);
    if (input.apiKey.empty()) {
        // The stored key goes only where it was stored for: the same scheme,
        // host and port as the address it was saved with.
        const auto stored = co_await freshSettings(ai.config);
        auto reused = secretForEmptyField(stored->ai.apiKey, stored->ai.apiUrl, input.apiUrl);
        if (!reused || reused->empty()) {
            logWithheldKey(stored->ai);
            co_return answer(false, msgNeedKey);
        }
        input.apiKey = std::move(*reused);
    }

    // The time limit typed on the page, else the stored one, else
    // AI_TIMEOUT_MS; the check waits at least its own 15 s.
    auto typedLimit = readAiTimeoutSeconds(body->timeoutSeconds);
    if (!typedLimit) co_return errorReply(400, typedLimit.error().message());
    std::chrono::milliseconds limit = std::chrono::seconds(*typedLimit);
    if (*typedLimit == 0) limit = aiLimitFor(ai, (co_await freshSettings(ai.config))->ai);
    input.waitLimit = std::max<std::chrono::milliseconds>(aiCheckLimit, limit);

    const bool noModel = input.model.empty();
    AiCheckReport report = co_await checkAiConnection(input, ai.model, req.cancel);
    if (noModel) report.verdict = {false, std::string(report.models && !report.models->empty() ? msgPickModel
                                                                                                : msgNeedModel)};
    json::Value out = json::Value::object({
        {"elapsedMs", report.elapsedMs},
        {"message", report.verdict.message},
        {"ok", report.verdict.ok},
    });
    if (report.models) out.set("models", stringArray(*report.models));
    if (report.suggestedApiUrl) out.set("suggestedApiUrl", *report.suggestedApiUrl);
    co_return jsonReply(200, out);
}

}  // namespace melvo
