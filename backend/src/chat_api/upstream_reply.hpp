#pragma once
// A chat-model API's reply, read once where it comes in: the body is parsed
// here and nowhere else, and everything after asks the value this gives:
// the answer and whether it stood only in the reasoning, an answer lost to
// the output budget, an error sent with status 200, the tokens counted, the
// request parameter a model refused, the provider's wait before a retry,
// and the provider's own words (the key masked). Pure; no I/O here.
#include <chrono>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "activity/call_facts.hpp"
#include "chat_api/wire_format.hpp"

namespace melvo {

inline constexpr std::size_t maxUpstreamErrorChars = 200;
// A plain-text body longer than this is no error message (a dump, a page).
inline constexpr std::size_t maxPlainErrorBytes = 512;

// The request parameter a model refused, as a 400 reply says it: the error's
// "param" together with an "unsupported…" code or wording, or, without a
// param, a message that names the parameter and says it is not supported
// (for max_tokens, one that points to max_completion_tokens does too). Any
// reply that names "enable_thinking" asks for it to be set to false. A reply
// about the prompt's length refuses nothing, whatever names it holds.
enum class RefusedParameter { none, maxTokens, temperature, enableThinking };

struct UpstreamReply {
    int status = 0;
    // The body is an upstream failure whatever its status, as some gateways
    // send one with 200: a JSON object (or an array whose first element is
    // one) carrying an "error" (an object, or a non-empty string), "object"
    // or "type" "error", "success" false, or an "error" in its first choice.
    bool errorInBody = false;
    // The answer as the call's form reads it (see WireFormat::answer); empty
    // when the body is not exactly one JSON value of that form's shape.
    ModelAnswer answer;
    bool stoppedEmpty = false;  // WireFormat::stoppedEmpty, in the call's form
    // The form whose reply shape the body has, whichever was asked for; null
    // when it has none.
    const WireFormat* shape = nullptr;
    // "usage": "prompt_tokens" and "completion_tokens", or "input_tokens" and
    // "output_tokens"; each absent unless a whole number of at least 0.
    TokenUsage usage;
    // The upstream's own words about a failure, for logs, the record and the
    // page. From a JSON body: "error"."message", else "error" when it is a
    // string, else the top-level "message" or "detail", else the first of
    // "errors" or the first choice's "error" (keys in any letter case; a body
    // that is an array is read by its first element). Otherwise a plain-text
    // body of at most 512 bytes that is no HTML page. Every trace of the API
    // key is masked (see maskSecret) before invalid UTF-8 and control
    // characters go (tab and line breaks become one space), white space is
    // trimmed and the text is cut to at most 200 characters, never inside one.
    std::string words;
    // Only for a 400 or 422.
    RefusedParameter refused = RefusedParameter::none;
    // Only for a status outside 2xx: a failure that may pass by itself (see
    // isTransientFailure), one about the prompt's length (saysContextLength),
    // and a "retryDelay" such as "7s" in the body's error details.
    bool transient = false;
    bool contextLength = false;
    std::optional<std::chrono::milliseconds> retryDelay;

    bool is2xx() const { return status >= 200 && status <= 299; }
    // A 2xx that carries no error: its answer counts, empty or not.
    bool succeeded() const { return is2xx() && !errorInBody; }
};

UpstreamReply readUpstreamReply(int status, std::string_view body, const WireFormat& format,
                                std::string_view apiKey = {});

// The words of a text that is no reply (the HTTP client's own account of a
// failure), cleaned, cut and masked as UpstreamReply::words.
std::string plainWords(std::string_view text, std::string_view apiKey);

}  // namespace melvo
