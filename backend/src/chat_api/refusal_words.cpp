#include "chat_api/refusal_words.hpp"

#include <algorithm>
#include <iterator>

#include "reply_text/json_arrays.hpp"
#include "chat_api/upstream_failure.hpp"
#include "chat_api/upstream_reply.hpp"
#include "core/json_binder.hpp"
#include "core/json_reader.hpp"
#include "core/text.hpp"

namespace melvo {

namespace {

using Kind = json::Value::Kind;

// Matched in the error's words in lower case; the Chinese ones as written.
constexpr std::string_view balanceWords[] = {
    "insufficient balance", "insufficient_balance", "balance is insufficient", "insufficient account balance",
    "credit balance is too low", "insufficient_quota", "billing_hard_limit_reached",
    "arrearage", "余额不足", "无可用资源包", "欠费", "请充值", "额度不足", "账户余额",
};
constexpr std::string_view noChannelWords[] = {"无可用渠道", "no available channel"};
constexpr std::string_view streamOnlyWords[] = {
    "only support stream", "only supports stream", "enable the stream parameter", "streaming is required",
    "stream must be set to true", "仅支持流式", "只支持流式",
};
// Error codes that mean a spent balance: Zhipu's 1113 (no balance or
// resource pack), OpenAI's, DashScope's; MiniMax's 1008 comes in base_resp.
constexpr std::string_view balanceCodes[] = {"1113", "insufficient_quota", "arrearage", "insufficient_balance"};
constexpr std::int64_t miniMaxBalanceCode = 1008;

// The error's "code" and "param" as text (a number as written), and the
// fields a validation failure names in its "loc", lower case.
struct ErrorFields {
    std::string code;
    std::string param;
    std::string locations;
};

ErrorFields errorFields(const json::Value* body) {
    ErrorFields out;
    const json::Value* holder = body ? errorHolder(*body) : nullptr;
    if (!holder) return out;
    const json::Value* error = json::memberMatching(*holder, "error");
    for (const json::Value* in : {error, holder}) {
        const json::Value* code = in ? json::memberMatching(*in, "code") : nullptr;
        if (code && (code->kind() == Kind::String || code->kind() == Kind::Number) && out.code.empty())
            out.code = asciiLower(code->text());
    }
    if (const json::Value* param = error ? json::memberMatching(*error, "param") : nullptr; param && param->kind() == Kind::String)
        out.param = asciiLower(param->text());
    const json::Value* detail = json::memberMatching(*holder, "detail");
    if (detail && detail->kind() == Kind::Array) {
        for (const json::Value& item : detail->items()) {
            const json::Value* loc = json::memberMatching(item, "loc");
            if (!loc || loc->kind() != Kind::Array) continue;
            for (const json::Value& part : loc->items()) {
                if (part.kind() == Kind::String) out.locations.append(asciiLower(part.text())).push_back(' ');
            }
        }
    }
    return out;
}

bool isErrorStatusForParameters(int status, const json::ParsedText& body) {
    return status == 400 || status == 422 || (status >= 200 && status <= 299 && isErrorReply(body));
}

}  // namespace

std::optional<ProviderStatus> providerStatusFailure(const json::ParsedText& body) {
    const json::Value* v = body.doc();
    if (!v || !v->isObject()) return std::nullopt;
    const json::Value* base = json::memberMatching(*v, "base_resp");
    const json::Value* code = base ? json::memberMatching(*base, "status_code") : nullptr;
    if (!code || code->kind() != Kind::Number) return std::nullopt;
    std::int64_t n = 0;
    // A code that is no whole number still says the call failed.
    if (!json::bindInt(*code, n).ok()) n = -1;
    if (n == 0) return std::nullopt;
    ProviderStatus status{n, {}};
    if (const json::Value* msg = json::memberMatching(*base, "status_msg"); msg && msg->kind() == Kind::String)
        status.message = msg->text();
    return status;
}

int statusForProviderCode(const ProviderStatus& status) {
    switch (status.code) {
        case 1004:
        case 2049: return 401;
        case 1002:
        case 1039: return 429;
        case miniMaxBalanceCode: return 402;
        case 2013: return 400;
        default: return 500;
    }
}

Refusal classifyRefusal(int status, const json::ParsedText& reply) {
    const std::string_view body = reply.text();
    const ErrorFields fields = errorFields(reply.doc());
    const std::optional<ProviderStatus> provider = providerStatusFailure(reply);
    const std::string words = asciiLower(upstreamErrorText(reply));
    const auto says = [&](std::span<const std::string_view> list) { return containsAny(words, list); };

    const bool balanceCode = std::find(std::begin(balanceCodes), std::end(balanceCodes), fields.code) !=
                             std::end(balanceCodes);
    if (status == 402 || says(balanceWords) || balanceCode || (provider && provider->code == miniMaxBalanceCode)) {
        return Refusal::balanceSpent;
    }
    if (says(noChannelWords)) return Refusal::noChannel;
    if (isErrorStatusForParameters(status, reply)) {
        if (says(streamOnlyWords)) return Refusal::streamOnly;
        const bool aboutLength = saysContextLength(words) || saysContextLength(fields.code);
        if (!aboutLength && (fields.param == "temperature" || words.find("temperature") != std::string::npos ||
                             fields.locations.find("temperature") != std::string::npos)) {
            return Refusal::temperature;
        }
    }
    if (saysOverloaded(body)) return Refusal::overloaded;
    return Refusal::none;
}

}  // namespace melvo
