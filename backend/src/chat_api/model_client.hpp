#pragma once
// One call of a chat-model API on behalf of the AI features: settings checked
// and normalised, the request built in the OpenAI-compatible or the Anthropic
// form, sent through the shared client under the caller's deadline, and the
// reply text taken out. Every failure is an UpstreamError carrying the status
// and the message that the service answers with.
#include <boost/asio/awaitable.hpp>
#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "activity/call_facts.hpp"
#include "chat_api/model_quirks.hpp"
#include "chat_api/reply_reading.hpp"
#include "chat_api/reply_verdict.hpp"
#include "chat_api/upstream_reply.hpp"
#include "config/effective_settings.hpp"
#include "core/cancel.hpp"
#include "core/log.hpp"
#include "core/result.hpp"
#include "outbound/client.hpp"

namespace melvo {

struct UpstreamError {
    int status = 0;
    std::string msg;
    // Printing the error (logf "%v") shows only the message.
    const std::string& message() const { return msg; }
};

// Formats the message with the log placeholders (%d for the one message that
// carries a number).
template <class... A>
UpstreamError upstreamErr(int status, std::string_view format, const A&... args) {
    return UpstreamError{status, formatText(format, {FormatArg(args)...})};
}

// The caller's side of a call: its deadline and its cancellation (the
// browser went away).
struct CallContext {
    std::chrono::steady_clock::time_point deadline = std::chrono::steady_clock::time_point::max();
    CancelToken cancel;

    bool ended() const {
        return std::chrono::steady_clock::now() >= deadline || (cancel && cancel->cancelled());
    }
};

inline constexpr std::size_t maxModelReplyBytes = 2097152;

// apiUrl checked (500) before the key and model (503; an empty key is fine
// where keyOptionalFor allows it), then written back with the
// scheme in lower case and characters that may not stand raw percent-encoded.
Result<AiSettings, UpstreamError> normalizeAiConfig(const AiSettings& s);

// The form's headers that carry the key (WireFormat::addKeyHeaders):
// "Authorization: Bearer" for the OpenAI-compatible form ("api-key" alone for
// a deployment address, see usesApiKeyHeader), "x-api-key" and
// "anthropic-version" for Anthropic's. An empty key sends no key header at
// all (a keyless local model).
void addAuthHeaders(ClientRequest& r, const AiSettings& normalized);

// The request for normalised settings: compact JSON body and the form's
// headers, bound to the caller's deadline and cancellation. Learned changes
// the body for models that refuse parts of it: the output
// budget named "max_completion_tokens", no temperature, a larger budget.
// Without any, the body is the one every model is first asked with.
Result<ClientRequest, UpstreamError> buildUpstreamRequest(const CallContext& ctx, std::string_view prompt,
                                                          const AiSettings& normalized,
                                                          const ModelQuirks::Learned& learned = {});

class PreparedRequests;  // chat_api/prepared_request.hpp
std::shared_ptr<PreparedRequests> makePreparedRequests();

// What model calls share between requests: the HTTP client, what was
// learned about how each model wants to be asked, and the requests made
// once per settings.
struct ModelApi {
    std::shared_ptr<HttpClient> http;
    std::shared_ptr<ModelQuirks> quirks = std::make_shared<ModelQuirks>();
    std::shared_ptr<PreparedRequests> prepared = makePreparedRequests();
};

// The last reply of a call: its body is the form's JSON (an event stream
// assembled into one) unless `unusable` says why no answer can be found in it.
// How the last send ended before any reply could be read, decided once for
// the caller and the record: a send that failed once the caller had ended
// (its time ran out, or it left) is a time-out, whatever the client saw.
enum class TransportEnd { replied, timedOut, clientUnavailable, sendFailed, readFailed };
TransportEnd transportEnd(const ClientReply& reply, bool callerEnded);

struct AdaptedReply {
    ClientReply reply;
    TransportEnd transport = TransportEnd::replied;
    UnusableReply unusable = UnusableReply::none;
    // reply.body parsed, once, for every reading of it; absent when it is no
    // JSON document. body() views the two together.
    std::optional<json::Value> doc;
    json::ParsedText body() const { return {reply.body, doc ? &*doc : nullptr}; }
    // The call's facts for the record of AI calls: each request sent, and
    // the last reply's outcome (as judgeReply decides it), status, usage
    // and the provider's masked words.
    CallFacts facts;
    // What the last reply comes to, with its answer read (when transport is
    // replied).
    ReplyVerdict verdict;
};

// Sends the prompt and adapts to the model, each quirk changing at most
// once (see chooseAdaptation): a parameter refused is left out or renamed,
// "stream": true is added for a model that takes only streaming calls, and a
// quirk learned before that the upstream now refuses is dropped; a 200 with
// no answer because the output budget ran out is sent again with a larger
// budget while at least half of the time is left. A transient failure (see
// isTransientFailure; an overload sent with a 2xx counts) is sent once more
// after the provider's wait (1 s when it names none), when that wait ends
// before half of the time left is gone. Every attempt runs under the
// caller's deadline and cancellation, and what was learned or dropped is
// remembered for the next call with the same address, model and key. Gives
// the last reply with the call's facts, or the error when no request could
// be built; `settings` must be normalised.
boost::asio::awaitable<Result<AdaptedReply, UpstreamError>> sendAdapted(const CallContext& ctx, const ModelApi& api,
                                                                        std::string_view prompt,
                                                                        const AiSettings& settings);

// The answer of a 2xx body as readModelAnswer finds it (content as a string
// or as parts, the reasoning when the content is blank); empty when the body
// is not exactly one JSON value of that shape or the list is empty.
std::string extractContent(std::string_view body, const WireFormat& format);

// A whole call: its answer (possibly empty; fromReasoning when it stood only
// in the model's reasoning, for the feature to read as it needs) or its
// error, and its facts for the record of AI calls.
struct ModelCall {
    Result<ModelAnswer, UpstreamError> answer;
    CallFacts facts;
};

// The whole call: normalise, send with the adaptations, read at most 2 MiB,
// extract. Failures are logged with what the upstream said (never the key).
// A 2xx in which no answer can be found is a failure (502, "AI 上游的回复无法使用：…",
// with a log line naming the status, the type and the masked opening of
// what came); a refusal that names its cause (a spent balance, a relay
// without a channel for the model) says it in the message. An answer that is
// simply empty gives the empty text, and the log says so. Settings that
// allow no request are a "disabled" call for the record.
boost::asio::awaitable<ModelCall> callModel(const CallContext& ctx, const ModelApi& api, std::string_view prompt,
                                            const AiSettings& s);

}  // namespace melvo
