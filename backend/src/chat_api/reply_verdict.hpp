#pragma once
// What the last reply of a model call comes to, decided once for every
// caller: the two features (the player's status and message), the settings
// page's check and the record of AI calls. A 2xx reply is an answer, an
// empty answer (still 200 for the player, but no success for the owner),
// an unusable reply or the provider's error; any other status is a failure,
// with the refusal it names. Pure; no I/O here.
#include <string>
#include <string_view>

#include "chat_api/refusal_words.hpp"
#include "chat_api/reply_reading.hpp"

namespace melvo {

enum class ReplyKind {
    answered,
    emptyAnswer,    // the chat shape, with nothing in it once reasoning is taken out
    unusable,       // see UnusableReply
    providerError,  // a 2xx whose body is an error or a provider status saying failure
    failedStatus,   // a status outside 200 to 299
};

struct ReplyVerdict {
    ReplyKind kind = ReplyKind::answered;
    UnusableReply unusable = UnusableReply::none;
    Refusal refusal = Refusal::none;  // what a failure names
    ModelAnswer answer;               // the answer read, for answered and emptyAnswer
};

// `body` is the form's body as readReplyBytes gave it, `unusable` its verdict.
ReplyVerdict judgeReply(int status, const json::ParsedText& body, UnusableReply unusable, const WireFormat& format);

// The named cause of a refusal, in the owner's words; empty for none and for
// a passing overload.
std::string_view refusalCause(Refusal refusal);

// What the record of AI calls and the check say about a verdict that is no
// answer: the cause of an unusable reply, "模型没有给出回答" for an empty one,
// else the provider's own words (the key masked), after the refusal's cause
// when it names one. Empty for an answer.
std::string verdictWords(const ReplyVerdict& verdict, const json::ParsedText& body, std::string_view apiKey,
                         const WireFormat& format);

inline constexpr std::string_view noAnswerWords = "模型没有给出回答";

}  // namespace melvo
