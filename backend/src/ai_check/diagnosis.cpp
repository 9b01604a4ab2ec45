#include "ai_check/diagnosis.hpp"

#include <algorithm>

#include "ai_check/model_list.hpp"
#include "core/format.hpp"
#include "core/text.hpp"

namespace melvo {

namespace {

constexpr std::string_view msgOk = "连接成功：模型 %s 已回应，用时 %d 毫秒。";
constexpr std::string_view msgAnsweredNothing = "模型 %s 没有给出回答：输出额度都用在了推理上。";
constexpr std::string_view msgOkNotListed = "（它不在服务商的模型列表里，但调用成功了。）";
constexpr std::string_view msgKeyRefused = "API Key 被拒绝（HTTP %d）：请确认 Key 正确、没有过期，并且属于这个服务商。";
constexpr std::string_view msgNotFound = "地址不对（HTTP 404）：这个地址上没有聊天接口。";
constexpr std::string_view msgTrySuggestion = "可以试试下面建议的地址。";
constexpr std::string_view msgUnknownModel = "服务商不认识模型 %s，或这个 Key 无权使用它。";
constexpr std::string_view msgPickFromList = "可以从模型列表里选一个。";
constexpr std::string_view msgRateLimited = "服务商限制了频率或额度（HTTP 429）：请稍后再试，或检查账户余额。";
constexpr std::string_view msgProviderError = "服务商出错（HTTP %d）：请稍后再试。";
constexpr std::string_view msgRejected = "请求被拒绝（HTTP %d）。";
constexpr std::string_view msgOtherForm = "对方回的是%s格式的回复：请把接口格式改成「%s」。";
constexpr std::string_view msgNotChat = "对方的回复不是聊天接口的回复：请检查地址是否指向聊天接口。";
constexpr std::string_view msgErrorIn200 = "服务商返回了错误。";
constexpr std::string_view msgProviderSaid = " 服务商说：%s";
constexpr std::string_view msgEnd = "。";
constexpr std::string_view msgPathOfOtherForm =
    "地址的路径（…%s）是%s格式的，和选的接口格式不一致：可以改用下面建议的地址。";
constexpr std::string_view msgAddressIncomplete = "这个地址不是聊天接口的完整地址：可以改用下面建议的地址。";
constexpr std::string_view msgNeedModel = "请填写模型 ID。";
constexpr std::string_view msgPickModel = "请填写模型 ID，可以从服务商的模型列表里选。";
constexpr std::string_view msgLocalTimedOut = "等了 %d 秒仍没有回应：模型可能还在加载，可以把等待时间调长后再试。";

bool namesUnknownModel(int status, std::string_view said) {
    if (status != 404 && status != 400 && status != 403) return false;
    const std::string lower = asciiLower(said);
    if (lower.find("model") == std::string::npos) return false;
    for (std::string_view w : {"not found", "does not exist", "not exist", "unknown", "invalid", "not supported",
                               "no access", "not available", "unavailable", "not_found"}) {
        if (lower.find(w) != std::string::npos) return true;
    }
    return status == 404;
}

}  // namespace

std::string_view fieldName(AiField field) {
    switch (field) {
        case AiField::apiUrl: return "apiUrl";
        case AiField::apiKey: return "apiKey";
        case AiField::model: return "model";
        case AiField::provider: return "provider";
    }
    return "apiUrl";
}

std::string joinProblems(const std::vector<FieldProblem>& problems) {
    std::string out;
    for (const FieldProblem& p : problems) {
        if (!out.empty()) out += ' ';
        out += p.message;
    }
    return out;
}

AiCheckVerdict withoutModel(const AiCheckVerdict& verdict, bool suggested, bool listed) {
    AiCheckVerdict out;
    for (const FieldProblem& p : verdict.problems) {
        if (p.field != AiField::model) out.problems.push_back(p);
    }
    const bool addressNamed = std::any_of(out.problems.begin(), out.problems.end(),
                                          [](const FieldProblem& p) { return p.field == AiField::apiUrl; });
    if (suggested && !addressNamed) {
        out.problems.insert(out.problems.begin(), {AiField::apiUrl, std::string(msgAddressIncomplete)});
    }
    out.problems.push_back({AiField::model, std::string(listed ? msgPickModel : msgNeedModel)});
    out.message = joinProblems(out.problems);
    return out;
}

namespace {

// The outcome on its own, before the address's path is weighed.
AiCheckVerdict diagnoseCall(const AiCheckFacts& f) {
    // The stored key may be the one used here; the words were masked as the
    // reply was read, as the page must never see it.
    const std::string& said = f.reply.words;
    const int status = f.reply.status;
    // The provider's words end the message; a sentence of theirs without
    // its full stop gets ours.
    auto withSaid = [&](std::string text) {
        if (said.empty()) return text;
        text += formatText(msgProviderSaid, {said});
        if (!text.ends_with(".") && !text.ends_with("。") && !text.ends_with("!") && !text.ends_with("?"))
            text += msgEnd;
        return text;
    };
    auto at = [&](AiField field, std::string text) {
        text = withSaid(std::move(text));
        AiCheckVerdict v{false, text, {}};
        v.problems.push_back({field, std::move(text)});
        return v;
    };
    auto nowhere = [&](std::string text) { return AiCheckVerdict{false, withSaid(std::move(text)), {}}; };
    if (f.failure == TransportFailure::timedOut && f.localHost)
        return {false, formatText(msgLocalTimedOut, {std::int64_t{(f.elapsedMs + 500) / 1000}}), {}};
    if (f.failure != TransportFailure::none) {
        std::string text = describeTransportFailure(
            f.failure, f.host, std::chrono::duration_cast<std::chrono::seconds>(f.limit), f.failureText);
        // Waiting longer or a service that stops are no fault of the address.
        if (f.failure == TransportFailure::timedOut || f.failure == TransportFailure::cancelled ||
            f.failure == TransportFailure::clientUnavailable) {
            return {false, std::move(text), {}};
        }
        return at(AiField::apiUrl, std::move(text));
    }
    const bool listed =
        !f.models || std::find(f.models->begin(), f.models->end(), bareModelId(f.model)) != f.models->end();
    if (f.reply.is2xx()) {
        if (f.reply.errorInBody) {
            if (namesUnknownModel(404, said)) return at(AiField::model, formatText(msgUnknownModel, {f.model}));
            return nowhere(std::string(msgErrorIn200));
        }
        const WireFormat* shape = f.reply.shape;
        if (!shape) return at(AiField::apiUrl, std::string(msgNotChat));
        if (shape != &wireFormatFor(f.provider)) {
            return at(AiField::provider, formatText(msgOtherForm, {shape->displayName(), shape->displayName()}));
        }
        // Even after the retry with a larger budget, when there was time for it.
        if (f.reply.stoppedEmpty)
            return at(AiField::model, formatText(msgAnsweredNothing, {f.model}));
        std::string text = formatText(msgOk, {f.model, f.elapsedMs});
        if (!listed) text += msgOkNotListed;
        return {true, std::move(text), {}};
    }
    if (status == 401 || (status == 403 && !namesUnknownModel(status, said)))
        return at(AiField::apiKey, formatText(msgKeyRefused, {status}));
    if (namesUnknownModel(status, said) || ((status == 404 || status == 400) && !listed)) {
        std::string text = formatText(msgUnknownModel, {f.model});
        if (f.models && !f.models->empty()) text += msgPickFromList;
        return at(AiField::model, std::move(text));
    }
    if (status == 404) {
        std::string text(msgNotFound);
        if (f.suggested) text += msgTrySuggestion;
        return at(AiField::apiUrl, std::move(text));
    }
    if (status == 429) return nowhere(std::string(msgRateLimited));
    if (status >= 500) return nowhere(formatText(msgProviderError, {status}));
    return nowhere(formatText(msgRejected, {status}));
}

}  // namespace

AiCheckVerdict diagnoseAiCheck(const AiCheckFacts& f) {
    AiCheckVerdict v = diagnoseCall(f);
    // A host that cannot be reached says nothing about the path.
    const bool reached = f.failure == TransportFailure::none;
    if (v.ok || !f.otherFormPath || !reached) return v;
    const WireFormat& pathForm = otherWireFormat(wireFormatFor(f.provider));
    FieldProblem mismatch{AiField::apiUrl,
                          formatText(msgPathOfOtherForm, {pathForm.endpointName(), pathForm.displayName()})};
    // The wrong path explains a wrong-address verdict on its own; a refused
    // key or an unknown model may still be wrong as well.
    const std::string unplaced = v.problems.empty() ? v.message : std::string();
    std::erase_if(v.problems, [](const FieldProblem& p) { return p.field == AiField::apiUrl; });
    v.problems.insert(v.problems.begin(), std::move(mismatch));
    v.message = joinProblems(v.problems);
    if (!unplaced.empty()) v.message += " " + unplaced;
    return v;
}

}  // namespace melvo
