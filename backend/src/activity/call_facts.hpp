#pragma once
// What one AI call came to, as the record of AI calls keeps it: the outcome,
// the upstream's status, how many requests went out, the tokens the provider
// counted and the provider's own words on a failure. Never the key, the
// prompt or the reply's text. The provider's words are only ever what the
// provider said; the HTTP library's are never among them.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/json_reader.hpp"

namespace melvo {

enum class CallOutcome { ok, upstreamError, timeout, network, limited, badReply, disabled };

// "ok", "upstream_error", "timeout", "network", "limited", "bad_reply", "disabled".
std::string_view callOutcomeName(CallOutcome outcome);

struct CallFacts {
    CallOutcome outcome = CallOutcome::ok;
    int status = 0;         // the last upstream reply's HTTP status; 0 when none came
    int upstreamCalls = 0;  // requests sent, adaptations and retries included
    std::optional<std::int64_t> inputTokens;   // summed over the replies that carry "usage"
    std::optional<std::int64_t> outputTokens;
    std::string message;  // the provider's words on a failure, already masked and cut
    // The service's own words on what the call came to, in Chinese: why the
    // connection failed, what a check found, why a call was refused.
    std::string note;
};

// The token counts of a reply's "usage": "prompt_tokens" and
// "completion_tokens" (OpenAI-compatible) or "input_tokens" and
// "output_tokens" (Anthropic). Each absent when the reply does not give it as
// a whole number of at least 0.
struct TokenUsage {
    std::optional<std::int64_t> input;
    std::optional<std::int64_t> output;
};
TokenUsage readTokenUsage(const json::ParsedText& body);

// a + b for token counts of at least 0: the largest count instead of a sum
// that wraps (a provider may report any number).
std::int64_t saturatingAdd(std::int64_t a, std::int64_t b);

// Adds one reply's usage to the facts' totals, saturating.
void addTokenUsage(CallFacts& facts, const TokenUsage& usage);

}  // namespace melvo
