#pragma once
// What a chat-model API's reply says beyond its text: the upstream's own
// error words, the request parameter a model refused, an error sent with
// status 200, an answer lost to the output budget. Pure readings of a body
// parsed once where the reply came in (json::ParsedText); no I/O here.
#include <cstddef>
#include <string>
#include <string_view>

#include "core/json.hpp"
#include "chat_api/wire_format.hpp"
#include "core/json_reader.hpp"

namespace melvo {

inline constexpr std::size_t maxUpstreamErrorChars = 200;

// The object of a parsed body that holds an error: the body, or the first
// element of a body that is an array (some gateways wrap it so); nullptr for
// an empty array.
const json::Value* errorHolder(const json::Value& body);
// A plain-text body longer than this is no error message (a dump, a page).
inline constexpr std::size_t maxPlainErrorBytes = 512;

// The upstream's own words about a failure, for a log line. From a JSON body:
// "error"."message", else "error" when it is a string, else the top-level
// "message" or "detail", else the first of "errors" or the first choice's
// "error" (keys in any letter case; a body that is an array is read by its
// first element). Otherwise a plain-text body of at most 512
// bytes that is no HTML page. Invalid UTF-8 and control characters go (tab
// and line breaks become one space), white space is trimmed, and the text is
// cut to at most 200 characters, never inside one. Empty when nothing is
// usable.
std::string upstreamErrorText(const json::ParsedText& body);

// The same words with every trace of the API key masked (see maskSecret),
// for upstreams that echo the key they refused: the words are decoded,
// masked, and only then cleaned and cut to 200 characters.
std::string upstreamWords(const json::ParsedText& body, std::string_view apiKey);

// The opening of a body as a log line shows what came back: every trace of
// the key masked first, then cleaned and cut as upstreamWords cuts (at most
// 200 characters), whatever the body is (JSON or not, a page, bytes).
std::string replyOpening(std::string_view body, std::string_view apiKey);

// The request parameter a model refused, as a 400 reply says it: the error's
// "param" together with an "unsupported…" code or wording, or, without a
// param, a message that names the parameter and says it is not supported
// (for max_tokens, one that points to max_completion_tokens does too). Any
// reply that names "enable_thinking" asks for it to be set to false. A reply
// about the prompt's length refuses nothing, whatever names it holds.
enum class RefusedParameter { none, maxTokens, temperature, enableThinking };
RefusedParameter refusedParameter(const json::ParsedText& body);

// Whether a body that came with a 2xx status is an upstream failure that some
// gateways send with 200, not an empty answer: a JSON object (or an array
// whose first element is one) carrying an "error" (an object, or a non-empty
// string), "object" or "type" "error", "success" false, or an "error" in its
// first choice.
bool isErrorReply(const json::ParsedText& body);

// The answer in a 2xx body. OpenAI-compatible form: the first choice's
// message "content", a string or an array of parts whose text parts are
// joined (parts of type "thinking" or "reasoning" skipped). When that is
// blank, the stop was not for length and "reasoning_content" or "reasoning"
// holds text, the answer is that text and fromReasoning is set: some local
// servers put a thinking model's whole answer there. Anthropic form: the
// first non-empty "text" block. Empty when the body is not exactly one JSON
// value of the form's shape. (The form's own reading: WireFormat::answer.)
ModelAnswer readModelAnswer(const json::ParsedText& body, const WireFormat& format);

// Whether the model stopped at its output budget before writing any answer,
// typically because reasoning used the budget up. OpenAI-compatible form: the
// first choice's "finish_reason" is "length" and its message "content" is
// absent, null, or blank once reasoning is taken out (reasoning may sit in
// "reasoning_content" or "reasoning" beside it). Anthropic form: "stop_reason"
// is "max_tokens" and no "text" block holds an answer. (WireFormat::stoppedEmpty.)
bool stoppedEmptyForLength(const json::ParsedText& body, const WireFormat& format);

}  // namespace melvo
