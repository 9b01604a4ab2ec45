#include "chat_api/adaptations.hpp"

#include "chat_api/refusal_words.hpp"
#include "chat_api/upstream_failure.hpp"
#include "chat_api/upstream_reply.hpp"
#include "core/text.hpp"

namespace melvo {

namespace {

constexpr std::string_view logUseMaxCompletionTokens = "AI 模型 %s 不接受 max_tokens，改用 max_completion_tokens 重试";
constexpr std::string_view logOmitTemperature = "AI 模型 %s 不接受 temperature，去掉后重试";
constexpr std::string_view logDisableThinking = "AI 模型 %s 要求关闭 enable_thinking，加上 \"enable_thinking\": false 重试";
constexpr std::string_view logStreamOnly = "AI 模型 %s 只接受流式调用，加上 \"stream\": true 重试";
constexpr std::string_view logDropThinking = "AI 模型 %s 现在拒绝 enable_thinking，去掉这项调整后重试";
constexpr std::string_view logDropCompletionTokens = "AI 模型 %s 现在拒绝 max_completion_tokens，改回 max_tokens 重试";
constexpr std::string_view logDropStream = "AI 模型 %s 现在拒绝 \"stream\"，改回普通调用重试";
constexpr std::string_view logDropBudget = "AI 模型 %s 现在容不下加大的输出额度，改回原来的额度重试";

using Learned = ModelQuirks::Learned;

bool asksForChanges(int status, const json::ParsedText& body) {
    if (status == 400 || status == 422) return true;
    return status >= 200 && status <= 299 && (isErrorReply(body) || providerStatusFailure(body));
}

// Whether the reply's words name `what` as something it will not take.
bool refusesName(const json::ParsedText& body, std::string_view what) {
    const std::string words = asciiLower(upstreamErrorText(body));
    return words.find(what) != std::string::npos;
}

Adaptation learn(Learned change, std::string_view line) { return {Adaptation::Kind::learn, change, line}; }
Adaptation drop(Learned change, std::string_view line) { return {Adaptation::Kind::drop, change, line}; }

}  // namespace

Adaptation chooseAdaptation(int status, const json::ParsedText& body, const WireFormat& format, const Learned& learned,
                            const Learned& tried) {
    if (!asksForChanges(status, body)) return {};
    const Refusal refusal = classifyRefusal(status, body);
    const RefusedParameter refused =
        format.adaptsToRefusedParameters() ? refusedParameter(body) : RefusedParameter::none;

    if (learned.disableThinking && !tried.disableThinking && refused == RefusedParameter::enableThinking)
        return drop({.disableThinking = true}, logDropThinking);
    if (learned.useMaxCompletionTokens && !tried.useMaxCompletionTokens && !saysContextLength(body.text()) &&
        refusesName(body, "max_completion_tokens"))
        return drop({.useMaxCompletionTokens = true}, logDropCompletionTokens);
    if (learned.streamReply && !tried.streamReply && refusal != Refusal::streamOnly && refusesName(body, "stream"))
        return drop({.streamReply = true}, logDropStream);
    if (learned.largerOutputBudget && !tried.largerOutputBudget && saysContextLength(body.text()))
        return drop({.largerOutputBudget = true}, logDropBudget);

    if (refusal == Refusal::streamOnly && !learned.streamReply && !tried.streamReply)
        return learn({.streamReply = true}, logStreamOnly);
    if (!format.adaptsToRefusedParameters()) return {};
    if (refused == RefusedParameter::enableThinking && !learned.disableThinking && !tried.disableThinking)
        return learn({.disableThinking = true}, logDisableThinking);
    if (refused == RefusedParameter::maxTokens && !learned.useMaxCompletionTokens && !tried.useMaxCompletionTokens)
        return learn({.useMaxCompletionTokens = true}, logUseMaxCompletionTokens);
    if ((refused == RefusedParameter::temperature || refusal == Refusal::temperature) && !learned.omitTemperature &&
        !tried.omitTemperature)
        return learn({.omitTemperature = true}, logOmitTemperature);
    return {};
}

}  // namespace melvo
