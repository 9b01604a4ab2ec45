#include "ai_check/connection_check.hpp"

#include <algorithm>

#include "ai_check/local_server.hpp"
#include "chat_api/refusal_words.hpp"
#include "chat_api/reply_verdict.hpp"
#include "ai_check/provider_presets.hpp"
#include "chat_api/upstream_reply.hpp"
#include "core/format.hpp"
#include "core/host_scope.hpp"
#include "core/json_reader.hpp"
#include "core/secret_mask.hpp"
#include "core/text.hpp"
#include "core/url.hpp"

namespace melvo {

namespace {

constexpr std::string_view checkPrompt = "请只回复一个词：好";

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
constexpr std::string_view openAiName = "OpenAI 兼容";
constexpr std::string_view anthropicName = "Anthropic";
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
constexpr std::string_view noteModelsListed = "模型列表 %d 个，%s 在其中";
constexpr std::string_view noteModelsWithout = "模型列表 %d 个，没有 %s";
constexpr std::string_view noteModels = "模型列表 %d 个";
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

// An address's origin and query, and its path without trailing slashes.
struct Parts {
    std::string origin;
    std::string path;
    std::string query;
    bool trailingSlash = false;
};

std::optional<Parts> split(std::string_view url) {
    auto parsed = parseHttpUrl(url);
    if (!parsed) return std::nullopt;
    Parts p{std::move(parsed->origin), std::move(parsed->path), std::move(parsed->query)};
    while (p.path.ends_with('/')) {
        p.path.pop_back();
        p.trailingSlash = true;
    }
    return p;
}

// Whether the path ends where a provider's versioned API begins, so that
// only the endpoint's own name belongs after it: a last segment such as
// "v1", "v1beta" or "v4", or "/openai" (as in "/v1beta/openai").
bool endsInVersion(std::string_view path) {
    if (path.ends_with("/openai")) return true;
    const auto isAsciiDigit = [](char c) { return c >= '0' && c <= '9'; };
    const std::string_view last = path.substr(path.rfind('/') + 1);
    if (last.size() < 2 || last[0] != 'v' || !isAsciiDigit(last[1])) return false;
    std::size_t i = 1;
    while (i < last.size() && isAsciiDigit(last[i])) ++i;
    while (i < last.size() && last[i] >= 'a' && last[i] <= 'z') ++i;
    while (i < last.size() && isAsciiDigit(last[i])) ++i;
    return i == last.size();
}

// A model id as lists and owners write it, without a leading "models/".
std::string_view bareModelId(std::string_view id) {
    return id.starts_with("models/") ? id.substr(std::string_view("models/").size()) : id;
}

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

std::optional<std::string> suggestEndpoint(std::string_view url, Provider provider) {
    const bool anthropic = provider == Provider::anthropic;
    const std::string_view want = anthropic ? anthropicEndpointPath : openAiEndpointPath;
    const std::string_view other = anthropic ? openAiEndpointPath : anthropicEndpointPath;
    const std::string_view tail = anthropic ? "/messages" : "/chat/completions";
    if (auto compatible = openAiEndpointForNative(url)) return compatible;
    auto parts = split(url);
    if (!parts) return std::nullopt;
    Parts& p = *parts;
    const std::string original = p.path;
    // Doubled version segments come from pasting an endpoint after a base
    // that already ends in "/v1".
    for (std::size_t at; (at = p.path.find("/v1/v1")) != std::string::npos;) p.path.erase(at, 3);
    if (p.path.ends_with(want) || (!anthropic && p.path.ends_with(tail))) {
        if (p.path == original && !p.trailingSlash) return std::nullopt;
    } else if (p.path.ends_with(other)) {
        p.path.resize(p.path.size() - other.size());
        p.path += want;
    } else if (p.path.ends_with("/chat/completions") || p.path.ends_with("/messages")) {
        p.path.resize(p.path.rfind(p.path.ends_with("/messages") ? "/messages" : "/chat/completions"));
        if (!endsInVersion(p.path)) p.path += "/v1";
        p.path += tail;
    } else if (endsInVersion(p.path)) {
        p.path += tail;
    } else {
        p.path += want;
    }
    return p.origin + p.path + p.query;
}

bool pathOfOtherForm(std::string_view url, Provider provider) {
    const auto parts = split(url);
    if (!parts) return false;
    return provider == Provider::anthropic ? parts->path.ends_with("/chat/completions")
                                           : parts->path.ends_with("/messages");
}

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

std::string modelsUrlFor(std::string_view url) {
    auto parts = split(url);
    if (!parts) return {};
    Parts& p = *parts;
    for (std::string_view endpoint : {std::string_view("/chat/completions"), std::string_view("/messages")}) {
        if (p.path.ends_with(endpoint)) {
            p.path.resize(p.path.size() - endpoint.size());
            return p.origin + p.path + "/models" + p.query;
        }
    }
    if (endsInVersion(p.path)) return p.origin + p.path + "/models" + p.query;
    return p.origin + p.path + "/v1/models" + p.query;
}

bool hasModelList(std::string_view url) {
    auto parts = split(url);
    return parts && asciiLower(parts->path).find("/openai/deployments/") == std::string::npos;
}

std::optional<ModelPage> readModelPage(std::string_view body) {
    auto doc = json::parseDocument(body);
    if (!doc || !doc->isObject()) return std::nullopt;
    const json::Value* list = doc->find("data");
    if (!list) list = doc->find("models");
    if (!list || list->kind() != json::Value::Kind::Array) return std::nullopt;
    ModelPage page;
    for (const json::Value& item : list->items()) {
        // Gemini's native list names its models in "name".
        const json::Value* id = item.isObject() ? item.find("id") : nullptr;
        if (!id && item.isObject()) id = item.find("name");
        if (!id || id->kind() != json::Value::Kind::String) continue;
        const std::string_view bare = trimSpace(bareModelId(trimSpace(id->text())));
        if (!bare.empty()) page.ids.emplace_back(bare);
    }
    const json::Value* more = doc->find("has_more");
    const json::Value* last = doc->find("last_id");
    if (more && more->kind() == json::Value::Kind::Bool && more->asBool() && last &&
        last->kind() == json::Value::Kind::String && !last->text().empty()) {
        page.nextAfter = last->text();
    }
    return page;
}

std::optional<std::vector<std::string>> readModelIds(std::string_view body, std::string_view apiKey) {
    auto page = readModelPage(body);
    if (!page) return std::nullopt;
    std::vector<std::string> ids = std::move(page->ids);
    const SecretMask mask(apiKey);
    for (std::string& id : ids) id = mask.apply(id);
    std::sort(ids.begin(), ids.end());
    ids.erase(std::unique(ids.begin(), ids.end()), ids.end());
    if (ids.size() > maxListedModels) ids.resize(maxListedModels);
    return ids;
}

ReplyForm replyFormOf(std::string_view body) {
    auto doc = json::parseDocument(body);
    if (!doc || !doc->isObject()) return ReplyForm::other;
    if (const json::Value* choices = doc->find("choices"); choices && choices->kind() == json::Value::Kind::Array)
        return ReplyForm::openAi;
    const json::Value* content = doc->find("content");
    if (content && content->kind() == json::Value::Kind::Array) return ReplyForm::anthropic;
    return ReplyForm::other;
}

bool isWebPage(const std::vector<std::pair<std::string, std::string>>& headers, std::string_view body) {
    for (const auto& [name, value] : headers) {
        if (asciiLower(name) == "content-type" && asciiLower(trimSpace(value)).starts_with("text/html")) return true;
    }
    const std::string head = asciiLower(trimSpace(body.substr(0, 512)));
    return head.starts_with("<!doctype html") || head.starts_with("<html");
}

namespace {

std::string_view formName(Provider p) { return p == Provider::anthropic ? anthropicName : openAiName; }

// A web page at the address: what it is, and where the API address is found.
std::string webPageText(const AiCheckFacts& f) {
    std::string text(msgWebPage);
    if (!f.presetAddress.empty()) return text + formatText(msgWebPageKnown, {f.presetName, f.presetAddress});
    if (!f.presetName.empty()) {
        // The provider speaks only the other form: its address in that form.
        const Provider other = f.provider == Provider::anthropic ? Provider::openAi : Provider::anthropic;
        for (const ProviderPreset& p : providerPresets()) {
            const auto at = p.addresses.find(other);
            if (p.name == f.presetName && at != p.addresses.end() && !at->second.empty())
                return text + formatText(msgWebPageKnownOtherForm, {p.name, at->second, formName(other)});
        }
    }
    return text + formatText(msgWebPageUnknown, {f.provider == Provider::anthropic ? anthropicEndpointPath
                                                                                    : openAiEndpointPath});
}

// The outcome on its own, before the address's path is weighed.
AiCheckVerdict diagnoseCall(const AiCheckFacts& f) {
    // The stored key may be the one used here; the page must never see it.
    const std::string said = upstreamWords(f.body, f.apiKey);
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
    const bool anthropic = f.provider == Provider::anthropic;
    const UnusableReply unusable = f.unusable ? *f.unusable : readReplyBytes({}, f.body, anthropic).unusable;
    const ReplyVerdict verdict = judgeReply(f.status, f.body, unusable, anthropic);
    // A temperature refused names the model too, yet the model is known.
    const bool unknownModel = verdict.refusal != Refusal::temperature && namesUnknownModel(f.status, said);
    switch (verdict.kind) {
        case ReplyKind::providerError:
            if (const auto code = providerStatusFailure(f.body); code && statusForProviderCode(*code) == 401)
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
                    return at(AiField::provider, formatText(msgOtherForm, {anthropic ? openAiName : anthropicName,
                                                                           anthropic ? openAiName : anthropicName}));
                case UnusableReply::nativeLocalServer:
                    return at(AiField::apiUrl, formatText(msgUnusable, {unusableReplyCause(unusable, anthropic)}));
                default: return nowhere(formatText(msgUnusable, {unusableReplyCause(unusable, anthropic)}));
            }
        case ReplyKind::emptyAnswer:
            // Even after the retry with a larger budget, when there was time for it.
            if (stoppedEmptyForLength(f.body, anthropic))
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
    const bool anthropic = f.provider == Provider::anthropic;
    const std::string_view otherName = anthropic ? openAiName : anthropicName;
    // A local server's native path is what to change; a known provider that
    // has no endpoint in the chosen format: the format is what to change back.
    FieldProblem mismatch =
        native ? FieldProblem{AiField::apiUrl, formatText(msgNativePath, {*native})}
        : !f.presetName.empty() && f.presetAddress.empty()
            ? FieldProblem{AiField::provider, formatText(msgNoSuchForm, {f.presetName, formName(f.provider), otherName})}
            : FieldProblem{AiField::apiUrl,
                           formatText(msgPathOfOtherForm, {anthropic ? std::string_view("/chat/completions")
                                                                     : std::string_view("/messages"),
                                                           otherName})};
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

boost::asio::awaitable<AiCheckReport> checkAiConnection(const AiCheckInput& input, const ModelApi& api,
                                                        CancelToken cancel) {
    const auto started = std::chrono::steady_clock::now();
    AiCheckReport report;
    const CallContext ctx{started + input.waitLimit, std::move(cancel), &report.call};
    report.suggestedApiUrl = suggestEndpoint(input.apiUrl, input.provider);
    const ProviderPreset* preset = presetForAddress(input.apiUrl);
    std::string presetAddress;
    if (preset) {
        const auto at = preset->addresses.find(input.provider);
        if (at != preset->addresses.end()) presetAddress = at->second;
    }
    // A known provider's own address in the chosen format, not the other
    // form's path swapped on its host (which it may not serve at all).
    if (preset && pathOfOtherForm(input.apiUrl, input.provider)) {
        report.suggestedApiUrl = presetAddress.empty() ? std::nullopt : std::optional<std::string>(presetAddress);
    }

    const auto url = parseHttpUrl(input.apiUrl);
    AiSettings settings;
    settings.enabled = true;
    settings.provider = input.provider;
    settings.apiUrl = url ? url->normalized : input.apiUrl;
    settings.apiKey = input.apiKey;
    settings.model = input.model;

    AiCheckFacts facts;
    facts.provider = input.provider;
    facts.model = input.model;
    facts.apiKey = input.apiKey;
    facts.storedKeyWithheld = input.storedKeyWithheld;
    if (url) facts.host = url->host + ":" + url->port;
    facts.limit = input.waitLimit;
    facts.localHost = url && isLocalNetworkHost(url->host);
    facts.otherFormPath = pathOfOtherForm(settings.apiUrl, input.provider);
    facts.apiUrl = settings.apiUrl;
    if (preset) {
        facts.presetName = preset->name;
        facts.presetAddress = presetAddress;
    }

    // The list first: it tells an unknown model from a wrong address. A
    // deployment address has none, which is no fault.
    const std::string listUrl = modelsUrlFor(report.suggestedApiUrl.value_or(settings.apiUrl));
    std::vector<std::string> ids;
    bool anyPage = false;
    std::optional<std::string> after;
    while (hasModelList(settings.apiUrl) && ids.size() < maxCheckedModels) {
        ClientRequest list;
        list.method = "GET";
        list.url = listUrl;
        if (after) list.url += (list.url.find('?') == std::string::npos ? "?after_id=" : "&after_id=") + *after;
        list.maxBody = maxModelReplyBytes;
        list.deadline = std::min(ctx.deadline, started + aiCheckLimit / 3);
        list.cancel = ctx.cancel;
        addAuthHeaders(list, settings);
        ClientReply listed = co_await api.http->send(std::move(list));
        if (!listed.ok() || listed.status < 200 || listed.status > 299) break;
        auto page = readModelPage(listed.body);
        if (!page) break;
        anyPage = true;
        ids.insert(ids.end(), page->ids.begin(), page->ids.end());
        // Only Anthropic's list pages; the others answer whole.
        if (input.provider != Provider::anthropic || !page->nextAfter || page->nextAfter == after) break;
        after = std::move(page->nextAfter);
    }
    if (anyPage) {
        // A provider may list the key it was given among its models.
        const SecretMask mask(input.apiKey);
        for (std::string& id : ids) id = mask.apply(id);
        std::sort(ids.begin(), ids.end());
        ids.erase(std::unique(ids.begin(), ids.end()), ids.end());
        facts.models = ids;
        if (ids.size() > maxListedModels) ids.resize(maxListedModels);
        report.models = std::move(ids);
    }

    auto sent = co_await sendAdapted(ctx, api, checkPrompt, settings);
    ClientReply reply;
    if (sent) {
        reply = std::move(sent->reply);
        facts.unusable = sent->unusable;
    } else {
        reply.error = sent.error().msg;
    }
    facts.failure = reply.failure;
    facts.failureText = reply.error;
    facts.status = reply.status;
    facts.body = reply.body;
    // A page that answers a POST (200) or refuses the method (405): a 404
    // page or a server error in HTML says nothing more than its status.
    facts.webPage = reply.ok() && ((reply.status >= 200 && reply.status <= 299) || reply.status == 405) &&
                    isWebPage(reply.headers, reply.body);
    // Nothing is appended to a web page's path: a known provider's own
    // address, or no suggestion.
    if (facts.webPage) {
        report.suggestedApiUrl = presetAddress.empty() ? std::nullopt : std::optional<std::string>(presetAddress);
    }
    report.elapsedMs =
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - started).count();
    facts.elapsedMs = report.elapsedMs;
    if (facts.failure == TransportFailure::tls && settings.apiUrl.starts_with("https://")) {
        const std::string& base = report.suggestedApiUrl ? *report.suggestedApiUrl : settings.apiUrl;
        report.suggestedApiUrl = "http://" + base.substr(std::string_view("https://").size());
        if (!isLocalNetworkHost(url->host)) report.suggestionWarning = std::string(clearTextWarning);
    }
    facts.suggested = report.suggestedApiUrl.has_value();
    report.verdict = diagnoseAiCheck(facts);
    co_return report;
}

std::string checkRecordNote(const AiCheckReport& report, std::string_view model) {
    if (!report.verdict.ok || !report.models) return report.verdict.message;
    const auto listed = static_cast<std::int64_t>(report.models->size());
    if (model.empty()) return formatText(noteModels, {listed});
    const bool found = std::find(report.models->begin(), report.models->end(), model) != report.models->end();
    return formatText(found ? noteModelsListed : noteModelsWithout, {listed, model});
}

}  // namespace melvo
