#pragma once
// What a failed (or failing) model reply means for the next step: whether it
// is worth one more try, how long the provider asked to wait, whether it is
// about the prompt's length rather than a parameter's name. Pure readings of
// status, headers and body; no I/O here.
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/json_reader.hpp"

namespace melvo {

using ReplyHeaders = std::vector<std::pair<std::string, std::string>>;

// The first value of a reply header, its name matched in any letter case,
// white space trimmed; empty when there is none.
std::string_view replyHeader(const ReplyHeaders& headers, std::string_view name);

// A body about the prompt being longer than the model takes ("maximum
// context length", "context_length_exceeded", "too many tokens", "prompt is
// too long"). Such a reply often names max_tokens, yet no parameter was
// refused.
bool saysContextLength(std::string_view body);

// A quota, billing or spend limit that waiting a moment will not lift:
// "insufficient_quota", "billing_hard_limit_reached",
// "enforced_spend_limit_reached", or a daily quota ("per day", "PerDay" or
// "daily" in the error's text or its quota id).
bool saysQuotaSpent(std::string_view body);

// A failure that may pass by itself: 429, 500, 502, 503 and 529, or an
// "overloaded_error" under any status; never one of 400 to 404 or 413 (even
// when overloaded is mentioned), and never a spent quota or balance nor a
// relay without a channel for the model (see classifyRefusal).
bool isTransientFailure(int status, const json::ParsedText& body);

// Whether the body names an "overloaded_error" (in its first 16 KiB).
bool saysOverloaded(std::string_view body);

// The longest wait a provider's answer is read as; a longer one is this.
inline constexpr std::chrono::hours longestProviderWait{24};

// How long the provider asked to wait before the next try: "retry-after-ms",
// else "Retry-After" as whole seconds or as an HTTP date (counted from
// `nowUnixSeconds`, never below zero), else a "retryDelay" such as "7s" or
// "1.5s" in the body's error details; at most longestProviderWait. Nothing
// when none is readable.
std::optional<std::chrono::milliseconds> providerRetryWait(const ReplyHeaders& headers, const json::ParsedText& body,
                                                           std::int64_t nowUnixSeconds);

}  // namespace melvo
