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

constexpr std::string_view msgAiDisabled = "AI 推荐未启用";
constexpr std::string_view msgUpstreamFailed = "AI 上游请求失败";
constexpr std::string_view logRecommendationFailed = "AI 请求失败: %v";
constexpr std::string_view logStationFailed = "AI 歌手挑选失败: %v";
constexpr std::string_view logEnvKeyWithheld =
    "环境变量 AI_API_KEY 只属于 AI_API_URL 的服务器，不会发往配置文件里的地址 %s";

constexpr std::size_t testBodyLimit = 16384;
constexpr std::string_view msgNeedAddress = "请先填写 API 地址。";
constexpr std::string_view msgNeedKey = "请填写 API Key：已保存的 Key 只会发往保存它时的地址。";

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
    logf(logEnvKeyWithheld, serverOf(s.apiUrl));
}

// One call for the record of AI calls: timed from the request's arrival,
// written once it ends.
class CallRecord {
public:
    CallRecord(const AiServices& ai, AiFeature feature) : ai_(ai), feature_(feature) {}

    CallFacts facts;

    void finish(const AiSettings& settings, std::int64_t items = 0) {
        ActivityEntry e = entry();
        e.provider = providerName(settings.provider);
        e.model = settings.model;
        if (const auto url = parseHttpUrl(settings.apiUrl)) e.host = url->host + ":" + url->port;
        e.items = items;
        ai_.activity->record(std::move(e));
    }
    void finish(const AiSettings& settings, CallOutcome outcome) {
        facts.outcome = outcome;
        finish(settings);
    }
    // Refused before the request said which provider it was for.
    void finishUnnamed(CallOutcome outcome) {
        facts.outcome = outcome;
        ai_.activity->record(entry());
    }

private:
    ActivityEntry entry() {
        ActivityEntry e;
        e.at = arrived_;
        e.feature = feature_;
        e.facts = std::move(facts);
        e.ms = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - started_)
                   .count();
        return e;
    }

    const AiServices& ai_;
    AiFeature feature_;
    std::chrono::steady_clock::time_point started_ = std::chrono::steady_clock::now();
    std::chrono::system_clock::time_point arrived_ = std::chrono::system_clock::now();
};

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
        record.finish(current->ai, CallOutcome::disabled);
        co_return errorReply(503, msgAiDisabled);
    }
    if (auto refusal = refusedByLimit(*ai.limiter, req)) {
        record.finish(current->ai, CallOutcome::limited);
        co_return std::move(*refusal);
    }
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
CallContext callContextFor(const AiServices& ai, const AiSettings& settings, const http::Request& req,
                           CallFacts& facts) {
    return CallContext{std::chrono::steady_clock::now() + aiLimitFor(ai, settings), req.cancel, &facts};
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

// [{"field":"apiUrl","message":…},…]: where the page marks each problem.
json::Value problemsJson(const std::vector<FieldProblem>& problems) {
    json::Value out = json::Value::array();
    for (const FieldProblem& p : problems) {
        out.push(json::Value::object({{"field", fieldName(p.field)}, {"message", p.message}}));
    }
    return out;
}

}  // namespace

HandlerResult handleRecommendations(const AiServices& ai, http::Request& req) {
    CallRecord record(ai, AiFeature::recommendations);
    auto in = co_await admit<RecommendationRequest>(ai, req, recommendationBodyLimit, record);
    if (!in) co_return std::move(in).error();
    auto cleaned = cleanRecommendationRequest(in->body);
    if (!cleaned) co_return errorReply(400, cleaned.error().message());

    const CallContext ctx = callContextFor(ai, in->settings, req, record.facts);
    try {
        auto result = co_await requestRecommendations(ctx, ai.model, in->settings, *cleaned);
        const std::int64_t items = result ? itemCount(*result) : 0;
        noteResult(record.facts, result, items);
        record.finish(in->settings, items);
        if (!result) co_return errorReply(result.error().status, result.error().msg);
        co_return jsonReply(200, json::Value::object({{"recommendations", recommendationsJson(*result)}}));
    } catch (const std::exception& e) {
        logf(logRecommendationFailed, e.what());
    }
    record.finish(in->settings, CallOutcome::upstreamError);
    co_return errorReply(502, msgUpstreamFailed);
}

HandlerResult handleStationArtists(const AiServices& ai, http::Request& req) {
    CallRecord record(ai, AiFeature::artists);
    auto in = co_await admit<StationRequest>(ai, req, stationBodyLimit, record);
    if (!in) co_return std::move(in).error();
    auto cleaned = cleanStationRequest(in->body);
    if (!cleaned) co_return errorReply(400, cleaned.error().message());

    const CallContext ctx = callContextFor(ai, in->settings, req, record.facts);
    try {
        auto result = co_await requestStationArtists(ctx, ai.model, in->settings, *cleaned);
        const std::int64_t items = result ? static_cast<std::int64_t>(result->size()) : 0;
        noteResult(record.facts, result, items);
        record.finish(in->settings, items);
        if (!result) co_return errorReply(result.error().status, result.error().msg);
        co_return jsonReply(200, json::Value::object({{"artists", stringArray(*result)}}));
    } catch (const std::exception& e) {
        logf(logStationFailed, e.what());
    }
    record.finish(in->settings, CallOutcome::upstreamError);
    co_return errorReply(502, msgUpstreamFailed);
}

HandlerResult handleTestAi(const AiServices& ai, http::Request& req) {
    CallRecord record(ai, AiFeature::check);
    if (auto refusal = refusedByLimit(*ai.limiter, req)) {
        record.finishUnnamed(CallOutcome::limited);
        co_return std::move(*refusal);
    }
    auto body = co_await readJsonBody<TestAiRequest>(req, testBodyLimit);
    if (!body) co_return std::move(body).error();
    auto apiUrl = checkAddressField(body->apiUrl, apiUrlLabel);
    if (!apiUrl) co_return errorReply(400, apiUrl.error().message());

    AiCheckInput input;
    input.provider = parseProvider(body->provider);
    input.apiUrl = *apiUrl;
    input.model = clampField(body->model);
    input.apiKey = std::string(trimSpace(body->apiKey));
    // Refused before any call: the one field at fault.
    auto answer = [](AiField field, std::string_view message) {
        return jsonReply(200, json::Value::object({{"message", message},
                                                   {"ok", false},
                                                   {"problems", problemsJson({{field, std::string(message)}})}}));
    };
    if (input.apiUrl.empty()) co_return answer(AiField::apiUrl, msgNeedAddress);
    if (input.apiKey.empty()) {
        // The stored key goes only where it was stored for: the same scheme,
        // host and port as the address it was saved with.
        const auto stored = co_await freshSettings(ai.config);
        auto reused = secretForEmptyField(stored->ai.apiKey, stored->ai.apiUrl, input.apiUrl);
        if (!reused || reused->empty()) {
            logWithheldKey(stored->ai);
            co_return answer(AiField::apiKey, msgNeedKey);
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
    AiSettings checked;
    checked.provider = input.provider;
    checked.apiUrl = input.apiUrl;
    checked.model = input.model;
    record.facts = std::move(report.call);
    if (record.facts.upstreamCalls == 0 && record.facts.outcome == CallOutcome::ok) {
        record.facts.outcome = CallOutcome::disabled;
    }
    record.finish(checked);
    if (noModel) {
        report.verdict = withoutModel(report.verdict, report.suggestedApiUrl.has_value(),
                                      report.models && !report.models->empty());
    }
    json::Value out = json::Value::object({
        {"elapsedMs", report.elapsedMs},
        {"message", report.verdict.message},
        {"ok", report.verdict.ok},
        {"problems", problemsJson(report.verdict.problems)},
    });
    if (report.models) out.set("models", stringArray(*report.models));
    if (report.suggestedApiUrl) out.set("suggestedApiUrl", *report.suggestedApiUrl);
    if (report.suggestionWarning) out.set("suggestionWarning", *report.suggestionWarning);
    co_return jsonReply(200, out);
}

HandlerResult handleAiActivity(const AiServices& ai, http::Request&) {
    co_return jsonReply(200, ai.activity->toJson());
}

}  // namespace melvo
