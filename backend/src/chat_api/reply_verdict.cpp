#include "chat_api/reply_verdict.hpp"

#include "chat_api/upstream_reply.hpp"
#include "core/text.hpp"
#include "reply_text/reasoning.hpp"

namespace melvo {

namespace {

constexpr std::string_view causeBalance = "服务商账户余额不足或额度已用完，需要充值";
constexpr std::string_view causeNoChannel = "中转站没有可用于这个模型的渠道：请换一个模型，或在中转站检查分组";
constexpr std::string_view causeStreamOnly = "这个模型只接受流式调用";
constexpr std::string_view causeTemperature = "这个模型不接受所给的 temperature";
constexpr std::string_view causeJoin = "：";

}  // namespace

ReplyVerdict judgeReply(int status, const json::ParsedText& body, UnusableReply unusable, const WireFormat& format) {
    ReplyVerdict v;
    if (status < 200 || status > 299) {
        v.kind = ReplyKind::failedStatus;
        v.refusal = classifyRefusal(status, body);
        return v;
    }
    if (unusable != UnusableReply::none) {
        v.kind = ReplyKind::unusable;
        v.unusable = unusable;
        return v;
    }
    if (isErrorReply(body) || providerStatusFailure(body)) {
        v.kind = ReplyKind::providerError;
        v.refusal = classifyRefusal(status, body);
        return v;
    }
    v.answer = readModelAnswer(body, format);
    if (trimSpace(stripReasoning(v.answer.text)).empty()) v.kind = ReplyKind::emptyAnswer;
    return v;
}

std::string_view refusalCause(Refusal refusal) {
    switch (refusal) {
        case Refusal::balanceSpent: return causeBalance;
        case Refusal::noChannel: return causeNoChannel;
        case Refusal::streamOnly: return causeStreamOnly;
        case Refusal::temperature: return causeTemperature;
        case Refusal::none:
        case Refusal::overloaded: return {};
    }
    return {};
}

std::string verdictWords(const ReplyVerdict& v, const json::ParsedText& body, std::string_view apiKey,
                         const WireFormat& format) {
    switch (v.kind) {
        case ReplyKind::answered: return {};
        case ReplyKind::emptyAnswer: return std::string(noAnswerWords);
        case ReplyKind::unusable: return std::string(unusableReplyCause(v.unusable, format));
        case ReplyKind::providerError:
        case ReplyKind::failedStatus: break;
    }
    std::string words = upstreamWords(body, apiKey);
    const std::string_view cause = refusalCause(v.refusal);
    if (cause.empty()) return words;
    if (words.empty()) return std::string(cause);
    return std::string(cause).append(causeJoin).append(words);
}

}  // namespace melvo
