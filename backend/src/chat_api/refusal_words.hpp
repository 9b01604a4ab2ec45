#pragma once
// What a provider's refusal means, in the words providers and relays really
// use (English and Chinese): a temperature the model will not take, a relay
// with no channel for the model, a model that answers only streaming calls,
// a spent balance, an overload. Also the status field some providers send
// inside a 200. Pure readings of status and body; no I/O here.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/json_reader.hpp"

namespace melvo {

enum class Refusal {
    none,
    // "temperature" refused in any wording ("invalid temperature: only 1 is
    // allowed for this model", "only 0.6", "unsupported value", a validation
    // failure at "temperature"): send the call again without it.
    temperature,
    // The model accepts only "stream": true ("This model only support stream
    // mode, please enable the stream parameter…").
    streamOnly,
    // A relay has no upstream for this model under the key's group
    // ("当前分组 default 下对于模型 X 无可用渠道", "No available channels for
    // model X under group default"): the model field is the cause.
    noChannel,
    // The account's balance or quota is spent, whatever the status (Zhipu's
    // 1113 "余额不足或无可用资源包", MiniMax's "insufficient balance" and code
    // 1008, DeepSeek's 402, Anthropic's "credit balance is too low", OpenAI's
    // "insufficient_quota", SiliconFlow's "balance is insufficient"): waiting
    // will not help, so it is never retried.
    balanceSpent,
    // Anthropic's "overloaded_error", also when a relay sends it with 200:
    // a passing overload, as a 529 is.
    overloaded,
};

// The refusal a reply states, the first that applies in this order: spent
// balance, no channel, stream only, temperature, overload. A reply about the
// prompt's length (see saysContextLength) refuses no temperature, whatever
// names it holds. The temperature and stream-only readings take only a 400
// or 422 (or a 2xx body that is an error); the others any status.
Refusal classifyRefusal(int status, const json::ParsedText& body);

// The status some providers put in a 200 ({"base_resp":{"status_code":…,
// "status_msg":…}}): a code other than 0 is a failure, whose words are
// status_msg. Nothing when the body carries no such field or reports 0.
struct ProviderStatus {
    std::int64_t code = 0;
    std::string message;
};
std::optional<ProviderStatus> providerStatusFailure(const json::ParsedText& body);

// The status that a provider's status code stands for, as the check and the
// retry rule read statuses: a refused key 401, a rate limit 429, a spent
// balance 402, anything else 500.
int statusForProviderCode(const ProviderStatus& status);

}  // namespace melvo
