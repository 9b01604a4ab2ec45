#include "ai_check/handlers.hpp"

#include <chrono>
#include <string>
#include <string_view>

#include "activity/call_record.hpp"
#include "ai_check/connection_check.hpp"
#include "config/address_field.hpp"
#include "config/fresh_settings.hpp"
#include "config/next_config.hpp"
#include "core/text.hpp"
#include "http/json_body.hpp"
#include "http/json_reply.hpp"

namespace melvo {

namespace {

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

// [{"field":"apiUrl","message":…},…]: where the page marks each problem.
json::Value problemsJson(const std::vector<FieldProblem>& problems) {
    json::Value out = json::Value::array();
    for (const FieldProblem& p : problems) {
        out.push(json::Value::object({{"field", fieldName(p.field)}, {"message", p.message}}));
    }
    return out;
}

}  // namespace

HandlerResult handleTestAi(const AiServices& ai, http::Request& req) {
    CallRecord record(*ai.activity, req, AiFeature::check);
    if (auto refusal = refusedByLimit(*ai.checkLimiter, req)) {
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
    // Refused before any call: the one field at fault.
    auto answer = [](AiField field, std::string_view message) {
        return jsonReply(200, json::Value::object({{"message", message},
                                                   {"ok", false},
                                                   {"problems", problemsJson({{field, std::string(message)}})}}));
    };
    if (input.apiUrl.empty()) co_return answer(AiField::apiUrl, msgNeedAddress);
    // The stored settings, read only when the page leaves the key or the
    // time limit to them.
    std::shared_ptr<const CurrentSettings> stored;
    if (trimSpace(body->apiKey).empty()) stored = co_await freshSettings(ai.config);
    auto key = keyForCheck(body->apiKey, stored ? stored->ai : AiSettings{}, input.apiUrl);
    if (!key) {
        logWithheldKey(stored->ai);
        co_return answer(AiField::apiKey, msgNeedKey);
    }
    input.apiKey = std::move(key->key);
    input.storedKeyWithheld = key->storedKeyWithheld;

    auto typedLimit = readAiTimeoutSeconds(body->timeoutSeconds);
    if (!typedLimit) co_return errorReply(400, typedLimit.error().message());
    if (*typedLimit == 0 && !stored) stored = co_await freshSettings(ai.config);
    input.waitLimit = checkWaitLimit(*typedLimit, *typedLimit == 0 ? aiLimitFor(ai, stored->ai) : ai.timeout);

    const bool noModel = input.model.empty();
    AiCheckReport report = co_await checkAiConnection(input, ai.model, req.cancel);
    AiSettings checked;
    checked.provider = input.provider;
    checked.apiUrl = input.apiUrl;
    checked.model = input.model;
    // Without a model the provider's refusal says nothing about the model
    // field; the record says what the page says.
    if (noModel) {
        report.verdict = withoutModel(report.verdict, report.suggestedApiUrl.has_value(),
                                      report.models && !report.models->empty());
    }
    record.facts = std::move(report.call);
    record.facts.note = checkRecordNote(report, input.model);
    record.finish(callTargetOf(checked));
    json::Value out = json::Value::object({
        {"elapsedMs", report.elapsedMs},
        {"message", report.verdict.message},
        {"ok", report.verdict.ok},
        {"problems", problemsJson(report.verdict.problems)},
    });
    if (report.models) out.set("models", json::Value::array(std::vector<json::Value>(report.models->begin(), report.models->end())));
    if (report.suggestedApiUrl) out.set("suggestedApiUrl", *report.suggestedApiUrl);
    if (report.suggestionWarning) out.set("suggestionWarning", *report.suggestionWarning);
    co_return jsonReply(200, out);
}

}  // namespace melvo
