#pragma once
// What a model call came to, decided once: the same verdict gives the
// caller its answer or its error and the record of AI calls its outcome.
// Pure; no I/O here.
#include <optional>
#include <string>
#include <string_view>

#include "activity/call_facts.hpp"
#include "chat_api/upstream_reply.hpp"
#include "core/format.hpp"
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

enum class CallEnd {
    notSent,            // no request could be made of the settings
    timedOut,           // the call's time ran out (or the caller left) before a reply
    clientUnavailable,  // the HTTP client could not start
    sendFailed,         // no reply, for another reason
    readFailed,         // the reply's body could not be read
    refusedStatus,      // a status outside 2xx
    errorInBody,        // a 2xx that carries an error
    answered,           // a 2xx with an answer
    noAnswer,           // a 2xx without one
};

struct CallVerdict {
    CallEnd end = CallEnd::notSent;
    CallOutcome outcome = CallOutcome::disabled;  // what the record keeps
    // What the caller answers instead of the reply's answer; none when the
    // answer counts (empty or not).
    std::optional<UpstreamError> error;
};

// `reply` is the body of `sent` as readUpstreamReply read it. A send that
// failed once the caller had ended (its time ran out, or it left) is a
// time-out, whatever the client saw.
CallVerdict judgeCall(const ClientReply& sent, const UpstreamReply& reply, bool callerEnded);

// No request went out: the settings did not allow one.
CallVerdict notSent(UpstreamError why);

}  // namespace melvo
