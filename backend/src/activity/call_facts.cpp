#include "activity/call_facts.hpp"

namespace melvo {

namespace {

void addTo(std::optional<std::int64_t>& total, std::optional<std::int64_t> more) {
    if (more) total = total.value_or(0) + *more;
}

}  // namespace

std::string_view callOutcomeName(CallOutcome outcome) {
    switch (outcome) {
        case CallOutcome::ok: return "ok";
        case CallOutcome::upstreamError: return "upstream_error";
        case CallOutcome::timeout: return "timeout";
        case CallOutcome::network: return "network";
        case CallOutcome::limited: return "limited";
        case CallOutcome::badReply: return "bad_reply";
        case CallOutcome::disabled: return "disabled";
    }
    return "ok";
}

void addTokenUsage(CallFacts& facts, const TokenUsage& usage) {
    addTo(facts.inputTokens, usage.input);
    addTo(facts.outputTokens, usage.output);
}

}  // namespace melvo
