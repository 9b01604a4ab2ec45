#include "ai_check/diagnosis.hpp"

#include <algorithm>

#include "ai_check/endpoint_guess.hpp"
#include "ai_check/local_server.hpp"
#include "ai_check/model_list.hpp"
#include "ai_check/provider_presets.hpp"
#include "chat_api/refusal_words.hpp"
#include "chat_api/reply_verdict.hpp"
#include "chat_api/upstream_reply.hpp"
#include "chat_api/wire_format.hpp"
#include "core/format.hpp"
#include "core/json_reader.hpp"
#include "core/text.hpp"

namespace melvo {

namespace {

constexpr std::string_view msgOk = "连接成功：模型 %s 已回应，用时 %d 毫秒。";
constexpr std::string_view msgAnsweredNothing = "模型 %s 没有给出回答：输出额度都用在了推理上。";
constexpr std::string_view msgOkNotListed = "（它不在服务商的模型列表里，但调用成功了。）";
constexpr std::string_view msgKeyRefused = "API Key 被拒绝（HTTP %d）：请确认 Key 正确、没有过期，并且属于这个服务商。";
constexpr std::string_view msgKeyRequired = "这个服务要求 API Key（HTTP %d）：请填写它的 Key。";
constexpr std::string_view msgStoredKeyElsewhere = "已保存的 Key 只会发往保存它时的地址。";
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
constexpr std::string_view msgWebPage = "这个地址打开的是网页（控制台或文档页），不是 API 地址。";
constexpr std::string_view msgWebPageKnown = "%s 的 API 地址是 %s，可以改用下面建议的地址。";
constexpr std::string_view msgWebPageKnownOtherForm = "%s 的 API 地址是 %s（接口格式「%s」）。";
constexpr std::string_view msgWebPageUnknown =
    "API 地址一般写在服务商文档的「快速开始」或「API 参考」里，多以 https://api. 开头、以 %s 结尾；"
    "中转站的地址一般在它的使用说明或控制台首页。";
constexpr std::string_view msgNoSuchForm = "%s 没有%s格式的接口：请把接口格式改回「%s」。";
constexpr std::string_view msgAddressIncomplete = "这个地址不是聊天接口的完整地址：可以改用下面建议的地址。";
constexpr std::string_view msgNeedModel = "请填写模型 ID。";
constexpr std::string_view msgPickModel = "请填写模型 ID，可以从服务商的模型列表里选。";
constexpr std::string_view msgKeyRefusedIn200 = "API Key 被拒绝：请确认 Key 正确、没有过期，并且属于这个服务商。";
constexpr std::string_view msgNoAnswer = "模型 %s 没有给出回答。";
constexpr std::string_view msgUnusable = "对方的回复无法使用：%s。";
constexpr std::string_view msgBalance =
    "服务商账户余额不足或额度已用完（HTTP %d）：请到服务商处充值，或换一个有余额的 Key。";
constexpr std::string_view msgNoChannel =
    "中转站没有可用于模型 %s 的渠道（HTTP %d）：请换一个模型，或在中转站检查这个 Key 的分组。";
constexpr std::string_view msgStreamOnly = "模型 %s 只接受流式调用，改用流式调用后仍然失败（HTTP %d）。";
constexpr std::string_view msgNativePath =
    "地址的路径（…%s）是本地模型服务自己的接口，不是 OpenAI 兼容接口：可以改用下面建议的同一主机和端口上的地址。";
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

bool isWebPage(const std::vector<std::pair<std::string, std::string>>& headers, std::string_view body) {
    for (const auto& [name, value] : headers) {
        if (asciiLower(name) == "content-type" && asciiLower(trimSpace(value)).starts_with("text/html")) return true;
    }
    const std::string head = asciiLower(trimSpace(body.substr(0, 512)));
    return head.starts_with("<!doctype html") || head.starts_with("<html");
}

namespace {


// A web page at the address: what it is, and where the API address is found.
std::string webPageText(const AiCheckFacts& f) {
    std::string text(msgWebPage);
    if (!f.presetAddress.empty()) return text + formatText(msgWebPageKnown, {f.presetName, f.presetAddress});
    if (!f.presetName.empty()) {
        // The provider speaks only the other form: its address in that form.
        const WireFormat& other = otherWireFormat(wireFormatFor(f.provider));
        for (const ProviderPreset& p : providerPresets()) {
            const auto at = p.addresses.find(other.provider());
            if (p.name == f.presetName && at != p.addresses.end() && !at->second.empty())
                return text + formatText(msgWebPageKnownOtherForm, {p.name, at->second, other.displayName()});
        }
    }
    return text + formatText(msgWebPageUnknown, {wireFormatFor(f.provider).endpointPath()});
}

// The outcome on its own, before the address's path is weighed.
AiCheckVerdict diagnoseCall(const AiCheckFacts& f) {
    // The stored key may be the one used here; the page must never see it.
    // The call's body, parsed once for every reading below.
    const json::ParsedText body(f.body);
    const std::string said = upstreamWords(body, f.apiKey);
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
    if (f.failure == TransportFailure::none && f.webPage) return at(AiField::apiUrl, webPageText(f));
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
    const bool listed = !f.models || modelListed(*f.models, bareModelId(f.model));
    const WireFormat& format = wireFormatFor(f.provider);
    const UnusableReply unusable = f.unusable ? *f.unusable : readReplyBytes({}, f.body, format).unusable;
    const ReplyVerdict verdict = judgeReply(f.status, body, unusable, format);
    // A temperature refused names the model too, yet the model is known.
    const bool unknownModel = verdict.refusal != Refusal::temperature && namesUnknownModel(f.status, said);
    switch (verdict.kind) {
        case ReplyKind::providerError:
            if (const auto code = providerStatusFailure(body); code && statusForProviderCode(*code) == 401)
                return at(AiField::apiKey, std::string(msgKeyRefusedIn200));
            if (verdict.refusal == Refusal::balanceSpent)
                return at(AiField::apiKey, formatText(msgBalance, {std::int64_t{f.status}}));
            if (verdict.refusal == Refusal::noChannel)
                return at(AiField::model, formatText(msgNoChannel, {f.model, std::int64_t{f.status}}));
            if (verdict.refusal != Refusal::temperature && namesUnknownModel(404, said))
                return at(AiField::model, formatText(msgUnknownModel, {f.model}));
            return nowhere(std::string(msgErrorIn200));
        case ReplyKind::unusable:
            switch (unusable) {
                case UnusableReply::notJson:
                case UnusableReply::notChat: return at(AiField::apiUrl, std::string(msgNotChat));
                case UnusableReply::otherForm:
                    return at(AiField::provider, formatText(msgOtherForm, {otherWireFormat(format).displayName(),
                                                                           otherWireFormat(format).displayName()}));
                case UnusableReply::nativeLocalServer:
                    return at(AiField::apiUrl, formatText(msgUnusable, {unusableReplyCause(unusable, format)}));
                default: return nowhere(formatText(msgUnusable, {unusableReplyCause(unusable, format)}));
            }
        case ReplyKind::emptyAnswer:
            // Even after the retry with a larger budget, when there was time for it.
            if (stoppedEmptyForLength(body, format))
                return at(AiField::model, formatText(msgAnsweredNothing, {f.model}));
            return at(AiField::model, formatText(msgNoAnswer, {f.model}));
        case ReplyKind::answered: {
            std::string text = formatText(msgOk, {f.model, f.elapsedMs});
            if (!listed) text += msgOkNotListed;
            return {true, std::move(text), {}};
        }
        case ReplyKind::failedStatus: break;
    }
    if (verdict.refusal == Refusal::balanceSpent)
        return at(AiField::apiKey, formatText(msgBalance, {std::int64_t{f.status}}));
    if (verdict.refusal == Refusal::noChannel)
        return at(AiField::model, formatText(msgNoChannel, {f.model, std::int64_t{f.status}}));
    if (verdict.refusal == Refusal::streamOnly)
        return at(AiField::model, formatText(msgStreamOnly, {f.model, std::int64_t{f.status}}));
    if (f.status == 401 || (f.status == 403 && !unknownModel)) {
        if (!f.apiKey.empty()) return at(AiField::apiKey, formatText(msgKeyRefused, {f.status}));
        std::string text = formatText(msgKeyRequired, {f.status});
        if (f.storedKeyWithheld) text += msgStoredKeyElsewhere;
        return at(AiField::apiKey, std::move(text));
    }
    if (unknownModel || ((f.status == 404 || f.status == 400) && !listed && verdict.refusal != Refusal::temperature)) {
        std::string text = formatText(msgUnknownModel, {f.model});
        if (f.models && !f.models->empty()) text += msgPickFromList;
        return at(AiField::model, std::move(text));
    }
    if (f.status == 404) {
        std::string text(msgNotFound);
        if (f.suggested) text += msgTrySuggestion;
        return at(AiField::apiUrl, std::move(text));
    }
    if (f.status == 429) return nowhere(std::string(msgRateLimited));
    if (f.status >= 500) return nowhere(formatText(msgProviderError, {f.status}));
    return nowhere(formatText(msgRejected, {f.status}));
}

}  // namespace

AiCheckVerdict diagnoseAiCheck(const AiCheckFacts& f) {
    AiCheckVerdict v = diagnoseCall(f);
    // A host that cannot be reached says nothing about the path.
    const bool reached = f.failure == TransportFailure::none;
    const std::optional<std::string_view> native = nativeApiPath(f.apiUrl);
    if (v.ok || !(f.otherFormPath || native) || !reached || f.webPage) return v;
    const WireFormat& chosen = wireFormatFor(f.provider);
    const WireFormat& other = otherWireFormat(chosen);
    // A local server's native path is what to change; a known provider that
    // has no endpoint in the chosen format: the format is what to change back.
    FieldProblem mismatch =
        native ? FieldProblem{AiField::apiUrl, formatText(msgNativePath, {*native})}
        : !f.presetName.empty() && f.presetAddress.empty()
            ? FieldProblem{AiField::provider,
                           formatText(msgNoSuchForm, {f.presetName, chosen.displayName(), other.displayName()})}
            : FieldProblem{AiField::apiUrl,
                           formatText(msgPathOfOtherForm, {other.endpointName(), other.displayName()})};
    // The wrong path explains a wrong-address verdict on its own, and a key
    // sent the other form's way is refused whether it is right or not; an
    // unknown model may still be wrong as well.
    const std::string unplaced = v.problems.empty() ? v.message : std::string();
    std::erase_if(v.problems, [](const FieldProblem& p) {
        return p.field == AiField::apiUrl || p.field == AiField::apiKey || p.field == AiField::provider;
    });
    v.problems.insert(v.problems.begin(), std::move(mismatch));
    v.message = joinProblems(v.problems);
    if (!unplaced.empty()) v.message += " " + unplaced;
    return v;
}

}  // namespace melvo
