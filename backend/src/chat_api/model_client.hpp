#pragma once
// One call of a chat-model API on behalf of the AI features: settings checked
// and normalised, the request built in the settings' wire form, sent through
// the shared client under the caller's deadline, adapted to what the model
// refuses, and the reply read once (upstream_reply.hpp) and judged once
// (call_verdict.hpp). A call gives back its answer or its error together with
// its facts for the record of AI calls.
#include <boost/asio/awaitable.hpp>
#include <chrono>
#include <memory>
#include <string>
#include <string_view>

#include "activity/call_facts.hpp"
#include "chat_api/call_verdict.hpp"
#include "chat_api/model_quirks.hpp"
#include "chat_api/upstream_reply.hpp"
#include "config/effective_settings.hpp"
#include "core/cancel.hpp"
#include "core/result.hpp"
#include "outbound/client.hpp"

namespace melvo {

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

// The headers of the settings' form that carry the key (WireFormat::addKeyHeaders);
// an empty key sends no key header at all (a keyless local model).
void addAuthHeaders(ClientRequest& r, const AiSettings& settings);

// The request for normalised settings: compact JSON body and the form's
// headers, bound to the caller's deadline and cancellation. Learned changes
// the body for models that refuse parts of it: the output
// budget named "max_completion_tokens", no temperature, a larger budget.
// Without any, the body is the one every model is first asked with.
Result<ClientRequest, UpstreamError> buildUpstreamRequest(const CallContext& ctx, std::string_view prompt,
                                                          const AiSettings& normalized,
                                                          const ModelQuirks::Learned& learned = {});

// What model calls share between requests: the HTTP client, and what was
// learned about how each model wants to be asked.
struct ModelApi {
    std::shared_ptr<HttpClient> http;
    std::shared_ptr<ModelQuirks> quirks = std::make_shared<ModelQuirks>();
};

// The last reply of a send, read and judged, with the call's facts: each
// request sent, the tokens of every reply, and the verdict's outcome, the
// last status and the provider's masked words.
struct SentCall {
    ClientReply sent;     // as the client gave it (no reply when the verdict is notSent)
    UpstreamReply reply;  // its body, read once
    CallVerdict verdict;
    CallFacts facts;
};

// Sends the prompt and adapts to the model, each cause at most once: a 400
// or 422 that refuses "max_tokens" is sent again with "max_completion_tokens",
// one that refuses "temperature" without it, one that names "enable_thinking"
// with it set to false (forms that adapt to refused parameters only); a 200
// with no answer because the output budget ran out is sent again with a
// larger budget while at least half of the time is left. A transient failure
// (see isTransientFailure) is sent once more after the provider's wait (1 s
// when it names none), when that wait ends before half of the time left is
// gone. Every attempt runs under the caller's deadline and cancellation, and
// what was learned is remembered for the next call. `settings` must be
// normalised.
boost::asio::awaitable<SentCall> sendAdapted(const CallContext& ctx, const ModelApi& api, std::string_view prompt,
                                             const AiSettings& settings);

// A whole call: its answer (possibly empty) or its error, and its facts.
struct ModelCall {
    Result<ModelAnswer, UpstreamError> answer;
    CallFacts facts;
};

// Normalise, send with the adaptations, read at most 2 MiB. Failures are
// logged with what the upstream said (never the key).
boost::asio::awaitable<ModelCall> callModel(const CallContext& ctx, const ModelApi& api, std::string_view prompt,
                                            const AiSettings& s);

}  // namespace melvo
