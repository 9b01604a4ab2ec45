#include "ai_check/connection_check.hpp"

#include <algorithm>

#include "ai_check/endpoint_guess.hpp"
#include "ai_check/local_server.hpp"
#include "ai_check/model_list.hpp"
#include "ai_check/provider_presets.hpp"
#include "chat_api/wire_format.hpp"
#include "config/stored_secret.hpp"
#include "core/format.hpp"
#include "core/host_scope.hpp"
#include "core/text.hpp"
#include "core/url.hpp"

namespace melvo {

namespace {

constexpr std::string_view checkPrompt = "请只回复一个词：好";
constexpr std::string_view noteModelsListed = "模型列表 %d 个，%s 在其中";
constexpr std::string_view noteModelsWithout = "模型列表 %d 个，没有 %s";
constexpr std::string_view noteModels = "模型列表 %d 个";

}  // namespace

std::optional<CheckKey> keyForCheck(std::string_view typed, const AiSettings& stored, std::string_view apiUrl) {
    if (const std::string_view key = trimSpace(typed); !key.empty()) return CheckKey{std::string(key)};
    auto reused = secretForEmptyField(stored.apiKey, stored.apiUrl, apiUrl);
    if (reused && !reused->empty()) return CheckKey{std::move(*reused)};
    if (!keyOptionalFor(apiUrl)) return std::nullopt;
    return CheckKey{{}, !reused};
}

std::chrono::milliseconds checkWaitLimit(std::int64_t typedSeconds, std::chrono::milliseconds ownerLimit) {
    const std::chrono::milliseconds limit = typedSeconds > 0 ? std::chrono::seconds(typedSeconds) : ownerLimit;
    return std::max<std::chrono::milliseconds>(aiCheckLimit, limit);
}

boost::asio::awaitable<AiCheckReport> checkAiConnection(const AiCheckInput& input, const ModelApi& api,
                                                        CancelToken cancel) {
    const auto started = std::chrono::steady_clock::now();
    AiCheckReport report;
    const CallContext ctx{started + input.waitLimit, std::move(cancel)};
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
        // Only a form whose list pages asks for more; the others answer whole.
        if (!wireFormatFor(input.provider).modelListPages() || !page->nextAfter || page->nextAfter == after) break;
        after = std::move(page->nextAfter);
    }
    if (anyPage) {
        ids = readModelIds(std::move(ids), input.apiKey);
        facts.models = ids;
        if (ids.size() > maxListedModels) ids.resize(maxListedModels);
        report.models = std::move(ids);
    }

    auto sent = co_await sendAdapted(ctx, api, checkPrompt, settings);
    ClientReply reply;
    if (sent) {
        reply = std::move(sent->reply);
        facts.unusable = sent->unusable;
        report.call = std::move(sent->facts);
    } else {
        reply.error = sent.error().msg;
        // No request could be made of what was typed.
        report.call.outcome = CallOutcome::disabled;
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
    // The diagnosis's own matching (a ":latest" tag, a "models/" prefix).
    const bool found = modelListed(*report.models, bareModelId(model));
    return formatText(found ? noteModelsListed : noteModelsWithout, {listed, model});
}

}  // namespace melvo
