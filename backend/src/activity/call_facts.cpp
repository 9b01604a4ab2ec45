#include "activity/call_facts.hpp"

#include <algorithm>
#include <limits>

#include "core/json_binder.hpp"
#include "core/json_reader.hpp"

namespace melvo {

namespace {

struct UsageFields {
    json::Value promptTokens;
    json::Value completionTokens;
    json::Value inputTokens;
    json::Value outputTokens;
};
void bindFields(json::FieldSet& f, UsageFields& u) {
    f.field("prompt_tokens", u.promptTokens);
    f.field("completion_tokens", u.completionTokens);
    f.field("input_tokens", u.inputTokens);
    f.field("output_tokens", u.outputTokens);
}

struct UsageReply {
    std::optional<UsageFields> usage;
};
void bindFields(json::FieldSet& f, UsageReply& r) { f.field("usage", r.usage); }

std::optional<std::int64_t> countOf(const json::Value& first, const json::Value& second) {
    for (const json::Value* v : {&first, &second}) {
        std::int64_t n = 0;
        if (v->kind() == json::Value::Kind::Number && json::bindInt(*v, n).ok() && n >= 0) return n;
    }
    return std::nullopt;
}

void addTo(std::optional<std::int64_t>& total, std::optional<std::int64_t> more) {
    if (more) total = saturatingAdd(total.value_or(0), *more);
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

std::int64_t saturatingAdd(std::int64_t a, std::int64_t b) {
    std::int64_t sum = 0;
    if (__builtin_add_overflow(a, b, &sum)) return b > 0 ? std::numeric_limits<std::int64_t>::max() : 0;
    return std::max<std::int64_t>(sum, 0);
}

TokenUsage readTokenUsage(const json::ParsedText& body) {
    UsageReply reply;
    if (body.doc()) (void)json::bind(*body.doc(), reply);
    if (!reply.usage) return {};
    const UsageFields& u = *reply.usage;
    return {countOf(u.promptTokens, u.inputTokens), countOf(u.completionTokens, u.outputTokens)};
}

void addTokenUsage(CallFacts& facts, const TokenUsage& usage) {
    addTo(facts.inputTokens, usage.input);
    addTo(facts.outputTokens, usage.output);
}

}  // namespace melvo
