#include "chat_api/upstream_failure.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>

#include "chat_api/refusal_words.hpp"
#include "core/json_reader.hpp"
#include "core/text.hpp"
#include "http/http_dates.hpp"

namespace melvo {

namespace {

// Every wait is capped before it becomes a duration: a year-9999 date or a
// run of digits must not overflow into a wait of nothing.
constexpr std::int64_t longestWaitSeconds = std::chrono::duration_cast<std::chrono::seconds>(longestProviderWait).count();
constexpr double longestSeconds = static_cast<double>(longestWaitSeconds);


// A whole number, nothing around it, no larger than `cap`: a longer one is
// the cap, never a number that wraps.
std::optional<std::int64_t> wholeNumber(std::string_view text, std::int64_t cap) {
    if (text.empty() || text.find_first_not_of("0123456789") != std::string_view::npos) return std::nullopt;
    std::int64_t n = 0;
    for (char c : text) {
        n = n * 10 + (c - '0');
        if (n >= cap) return cap;
    }
    return n;
}

// "7s", "1.5s", "0.250s" as protobuf durations are written.
std::optional<std::chrono::milliseconds> durationText(std::string_view text) {
    text = trimSpace(text);
    if (!text.ends_with('s') || text.size() < 2 || text.size() > 32) return std::nullopt;
    text.remove_suffix(1);
    double seconds = 0;
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), seconds);
    if (ec != std::errc() || end != text.data() + text.size() || std::isnan(seconds) || seconds < 0) {
        return std::nullopt;
    }
    return std::chrono::milliseconds(static_cast<std::int64_t>(std::ceil(std::min(seconds, longestSeconds) * 1000)));
}

// The first "retryDelay" string anywhere in the value, depth-first.
std::optional<std::chrono::milliseconds> findRetryDelay(const json::Value& v, int depth) {
    if (depth > 8) return std::nullopt;
    if (v.isObject()) {
        for (const auto& [key, member] : v.members()) {
            if (asciiIEquals(key, "retryDelay") && member.kind() == json::Value::Kind::String) {
                if (auto d = durationText(member.text())) return d;
            }
            if (auto d = findRetryDelay(member, depth + 1)) return d;
        }
    } else if (v.kind() == json::Value::Kind::Array) {
        for (const json::Value& item : v.items()) {
            if (auto d = findRetryDelay(item, depth + 1)) return d;
        }
    }
    return std::nullopt;
}

}  // namespace

std::string_view replyHeader(const ReplyHeaders& headers, std::string_view name) {
    for (const auto& [key, value] : headers) {
        if (asciiIEquals(key, name)) return trimSpace(value);
    }
    return {};
}

bool saysContextLength(std::string_view body) {
    const std::string lower = asciiLower(body.substr(0, 8192));
    return containsAny(lower, {"maximum context length", "context_length_exceeded", "too many tokens",
                               "prompt is too long", "context length"});
}

bool saysQuotaSpent(std::string_view body) {
    const std::string lower = asciiLower(body.substr(0, 16384));
    return containsAny(lower, {"insufficient_quota", "billing_hard_limit_reached", "enforced_spend_limit_reached",
                               "per day", "perday", "daily"});
}

bool saysOverloaded(std::string_view body) {
    return asciiLower(body.substr(0, 16384)).find("overloaded_error") != std::string::npos;
}

bool isTransientFailure(int status, const json::ParsedText& body) {
    if ((status >= 400 && status <= 404) || status == 413) return false;
    const bool overloaded = saysOverloaded(body.text());
    const bool transientStatus = status == 429 || status == 500 || status == 502 || status == 503 || status == 529;
    if (!transientStatus && !overloaded) return false;
    const Refusal refusal = classifyRefusal(status, body);
    return !saysQuotaSpent(body.text()) && refusal != Refusal::balanceSpent && refusal != Refusal::noChannel;
}

std::optional<std::chrono::milliseconds> providerRetryWait(const ReplyHeaders& headers, const json::ParsedText& body,
                                                           std::int64_t nowUnixSeconds) {
    if (auto ms = wholeNumber(replyHeader(headers, "retry-after-ms"), longestWaitSeconds * 1000))
        return std::chrono::milliseconds(*ms);
    const std::string_view after = replyHeader(headers, "retry-after");
    if (auto seconds = wholeNumber(after, longestWaitSeconds)) return std::chrono::seconds(*seconds);
    if (auto date = parseHttpDate(after)) {
        const std::int64_t ahead = *date > nowUnixSeconds ? *date - nowUnixSeconds : 0;
        return std::chrono::seconds(std::min(ahead, longestWaitSeconds));
    }
    if (const json::Value* doc = body.doc()) return findRetryDelay(*doc, 0);
    return std::nullopt;
}

}  // namespace melvo
