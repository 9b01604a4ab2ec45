#include "chat_api/model_client.hpp"

#include <cstdio>

#include <boost/asio/post.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "reply_text/reasoning.hpp"
#include "chat_api/upstream_failure.hpp"
#include "chat_api/upstream_reply.hpp"
#include "core/host_scope.hpp"
#include "core/url.hpp"
#include "core/json.hpp"
#include "core/json_binder.hpp"
#include "core/json_writer.hpp"
#include "core/text.hpp"

namespace melvo {

namespace asio = boost::asio;

namespace {

constexpr std::string_view msgBadUrl = "AI API 地址无效";
constexpr std::string_view msgIncomplete = "AI 服务端配置不完整";
constexpr std::string_view msgBodyEncoding = "AI 请求体构造失败";
constexpr std::string_view msgTimeout = "AI 上游请求超时";
constexpr std::string_view msgSendFailed = "AI 上游请求失败";
constexpr std::string_view msgReadFailed = "AI 上游响应读取失败";
constexpr std::string_view msgStatusFailed = "AI 上游请求失败: HTTP %d";
constexpr std::string_view logStatus = "AI 上游返回 HTTP %d";
constexpr std::string_view logUpstreamSaid = "AI 上游说明: %s";
constexpr std::string_view logErrorIn200 = "AI 上游返回了错误: %s";
constexpr std::string_view logTimedOut = "AI 上游请求超时，用时 %d 毫秒";
constexpr std::string_view logLocalTimedOut =
    "AI 上游请求超时，用时 %d 毫秒：地址在本机或局域网，模型可能还在加载，可以把等待时间调长后再试";
constexpr std::string_view logSendFailed = "AI 上游请求失败，用时 %d 毫秒: %s";
constexpr std::string_view logReadFailed = "AI 上游响应读取失败，用时 %d 毫秒: %s";
constexpr std::string_view logUseMaxCompletionTokens = "AI 模型 %s 不接受 max_tokens，改用 max_completion_tokens 重试";
constexpr std::string_view logOmitTemperature = "AI 模型 %s 不接受 temperature，去掉后重试";
constexpr std::string_view logLargerBudget = "AI 模型 %s 的输出额度被推理用完，没有答案，加大额度到 %d 重试";
constexpr std::string_view logBudgetSpent = "AI 模型 %s 把输出额度都用在了推理上，没有给出答案";
constexpr std::string_view logDisableThinking = "AI 模型 %s 要求关闭 enable_thinking，加上 \"enable_thinking\": false 重试";
constexpr std::string_view logTransientRetry = "AI 上游暂时不可用（HTTP %d），%d 毫秒后重试一次";
constexpr std::string_view logNoTimeToRetry = "AI 上游暂时不可用（HTTP %d），要等 %d 毫秒，剩余时间不够，不再重试";
constexpr std::string_view logAnswerInReasoning = "AI 模型 %s 的答案只写在了推理内容里，从推理内容中读取";
constexpr std::string_view logContextLength = "AI 模型 %s 的提示词超出了上下文长度，这不是参数问题，不再重试";

constexpr std::string_view anthropicVersion = "2023-06-01";
constexpr std::int64_t maxTokens = 500;
// Reasoning models think before they answer; this leaves room for both.
constexpr std::int64_t largerMaxTokens = 4096;
constexpr std::string_view openAiTemperature = "0.7";
// The wait before a transient failure's one retry when the provider names none.
constexpr std::chrono::milliseconds defaultRetryWait{1000};
// A call with no deadline of its own still never waits longer than this.
constexpr std::chrono::milliseconds longestRetryWaitWithoutDeadline{60000};

// The request bodies, written in field order (which is also key order).
json::Value upstreamBody(std::string_view prompt, const AiSettings& s, bool anthropic,
                         const ModelQuirks::Learned& learned) {
    auto message = json::Value::record({{"content", json::Value(prompt)}, {"role", json::Value("user")}});
    const std::int64_t budget = learned.largerOutputBudget ? largerMaxTokens : maxTokens;
    // Never both names: some providers refuse a body that carries the two.
    const bool completionTokens = !anthropic && learned.useMaxCompletionTokens;
    auto body = json::Value::record({
        {completionTokens ? "max_completion_tokens" : "max_tokens", json::Value(budget)},
        {"messages", json::Value::array({std::move(message)})},
        {"model", json::Value(s.model)},
    });
    if (!anthropic && !learned.omitTemperature)
        body.set("temperature", json::Value::numberLiteral(std::string(openAiTemperature)));
    if (!anthropic && learned.disableThinking) body.set("enable_thinking", json::Value(false));
    return body;
}

std::int64_t millisSince(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count();
}

// Waits `wait` or until the caller ends, whichever comes first.
asio::awaitable<void> pause(const CallContext& ctx, std::chrono::milliseconds wait) {
    auto timer = std::make_shared<asio::steady_timer>(co_await asio::this_coro::executor);
    timer->expires_after(wait);
    if (ctx.deadline < timer->expiry()) timer->expires_at(ctx.deadline);
    if (ctx.cancel) {
        std::weak_ptr<asio::steady_timer> weak = timer;
        ctx.cancel->onCancel([weak, executor = timer->get_executor()] {
            asio::post(executor, [weak] {
                if (auto t = weak.lock()) t->cancel();
            });
        });
    }
    boost::system::error_code ignored;
    co_await timer->async_wait(asio::redirect_error(asio::use_awaitable, ignored));
}

// The player's 504, logged with the time waited; on a local address the
// model may still be loading after an idle unload, which the log says.
UpstreamError timedOut(const AiSettings& s, std::chrono::steady_clock::time_point started) {
    const auto url = parseHttpUrl(s.apiUrl);
    logf(url && isLocalNetworkHost(url->host) ? logLocalTimedOut : logTimedOut, millisSince(started));
    return upstreamErr(504, msgTimeout);
}

std::int64_t unixNow() {
    return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch())
        .count();
}

}  // namespace

Result<AiSettings, UpstreamError> normalizeAiConfig(const AiSettings& s) {
    AiSettings out = s;
    auto url = parseHttpUrl(s.apiUrl);
    if (!url) return upstreamErr(500, msgBadUrl);
    if ((s.apiKey.empty() && !keyOptionalFor(s.apiUrl)) || s.model.empty()) return upstreamErr(503, msgIncomplete);
    out.apiUrl = std::move(url->normalized);
    return out;
}

Result<ClientRequest, UpstreamError> buildUpstreamRequest(const CallContext& ctx, std::string_view prompt,
                                                          const AiSettings& s, const ModelQuirks::Learned& learned) {
    const bool anthropic = s.provider == Provider::anthropic;
    auto body = json::encode(upstreamBody(prompt, s, anthropic, learned));
    if (!body) return upstreamErr(500, msgBodyEncoding);
    if (s.apiUrl.empty()) return upstreamErr(500, msgBadUrl);
    ClientRequest r;
    r.method = "POST";
    r.url = s.apiUrl;
    r.body = std::move(*body);
    r.maxBody = maxModelReplyBytes;
    r.deadline = ctx.deadline;
    r.cancel = ctx.cancel;
    r.headers.emplace_back("Content-Type", "application/json");
    addAuthHeaders(r, s);
    return r;
}

bool usesApiKeyHeader(std::string_view url) {
    auto parsed = parseHttpUrl(url);
    if (!parsed) return false;
    const std::string path = asciiLower(parsed->path);
    if (path.find("/openai/v1/") != std::string::npos || path.ends_with("/openai/v1")) return false;
    return path.find("/openai/deployments/") != std::string::npos ||
           asciiLower(parsed->query).find("api-version=") != std::string::npos;
}

void addAuthHeaders(ClientRequest& r, const AiSettings& s) {
    if (s.provider == Provider::anthropic) {
        if (!s.apiKey.empty()) r.headers.emplace_back("x-api-key", s.apiKey);
        r.headers.emplace_back("anthropic-version", std::string(anthropicVersion));
    } else if (s.apiKey.empty()) {
        // A local model that takes calls without a key gets no key header.
    } else if (usesApiKeyHeader(s.apiUrl)) {
        r.headers.emplace_back("api-key", s.apiKey);
    } else {
        r.headers.emplace_back("Authorization", "Bearer " + s.apiKey);
    }
}

std::string extractContent(std::string_view body, bool anthropic) { return readModelAnswer(body, anthropic).text; }

namespace {

// What the reply sendAdapted ends with says about the call. The provider's
// words go through upstreamWords, the one place that masks the key.
void noteFinalReply(const CallContext& ctx, const ClientReply& reply, const AiSettings& settings) {
    if (!ctx.facts) return;
    CallFacts& facts = *ctx.facts;
    facts.status = reply.ok() ? reply.status : 0;
    using Outcome = ClientReply::Outcome;
    switch (reply.outcome) {
        case Outcome::timedOut: facts.outcome = CallOutcome::timeout; break;
        case Outcome::sendFailed:
            facts.outcome = reply.failure != TransportFailure::clientUnavailable && ctx.ended() ? CallOutcome::timeout
                                                                                                : CallOutcome::network;
            break;
        case Outcome::readFailed: facts.outcome = CallOutcome::network; break;
        case Outcome::ok: {
            const bool anthropic = settings.provider == Provider::anthropic;
            const bool success = reply.status >= 200 && reply.status <= 299 && !isErrorReply(reply.body);
            if (!success) {
                facts.outcome = CallOutcome::upstreamError;
            } else if (extractContent(reply.body, anthropic).empty()) {
                facts.outcome = CallOutcome::badReply;
            } else {
                facts.outcome = CallOutcome::ok;
            }
            if (!success) facts.message = upstreamWords(reply.body, settings.apiKey);
            return;
        }
    }
    facts.message = upstreamWords(reply.error, settings.apiKey);
}

}  // namespace

asio::awaitable<Result<ClientReply, UpstreamError>> sendAdapted(const CallContext& ctx, const ModelApi& api,
                                                                std::string_view prompt, const AiSettings& settings) {
    const auto started = std::chrono::steady_clock::now();
    const bool anthropic = settings.provider == Provider::anthropic;
    ModelQuirks::Learned learned = api.quirks->get(settings.apiUrl, settings.model);
    bool triedTokens = false, triedTemperature = false, triedBudget = false, triedThinking = false;
    bool retriedTransient = false;
    for (;;) {
        auto built = buildUpstreamRequest(ctx, prompt, settings, learned);
        if (!built) co_return std::move(built).error();
        ClientReply reply = co_await api.http->send(std::move(*built));
        if (ctx.facts) {
            ++ctx.facts->upstreamCalls;
            if (reply.ok()) addTokenUsage(*ctx.facts, readTokenUsage(reply.body));
        }
        if (!reply.ok()) {
            noteFinalReply(ctx, reply, settings);
            co_return reply;
        }

        std::string_view adaptation;
        if ((reply.status == 400 || reply.status == 422) && !anthropic) {
            const RefusedParameter refused = refusedParameter(reply.body);
            if (refused == RefusedParameter::enableThinking && !triedThinking && !learned.disableThinking) {
                triedThinking = true;
                learned.disableThinking = true;
                adaptation = logDisableThinking;
            } else if (refused == RefusedParameter::maxTokens && !triedTokens && !learned.useMaxCompletionTokens) {
                triedTokens = true;
                learned.useMaxCompletionTokens = true;
                adaptation = logUseMaxCompletionTokens;
            } else if (refused == RefusedParameter::temperature && !triedTemperature && !learned.omitTemperature) {
                triedTemperature = true;
                learned.omitTemperature = true;
                adaptation = logOmitTemperature;
            }
        } else if (reply.status >= 200 && reply.status <= 299 && !triedBudget && !learned.largerOutputBudget &&
                   stoppedEmptyForLength(reply.body, anthropic)) {
            // A second try only makes sense with time for a longer answer.
            const auto now = std::chrono::steady_clock::now();
            if (ctx.deadline == std::chrono::steady_clock::time_point::max() ||
                ctx.deadline - now >= (ctx.deadline - started) / 2) {
                triedBudget = true;
                learned.largerOutputBudget = true;
                adaptation = logLargerBudget;
            }
        }
        if (adaptation.empty() && (reply.status < 200 || reply.status > 299) && !retriedTransient &&
            isTransientFailure(reply.status, reply.body)) {
            // One more try when the provider's wait ends before half of the
            // time left is gone; it counts against the same deadline.
            retriedTransient = true;
            const auto wait = providerRetryWait(reply.headers, reply.body, unixNow()).value_or(defaultRetryWait);
            const auto now = std::chrono::steady_clock::now();
            const bool noDeadline = ctx.deadline == std::chrono::steady_clock::time_point::max();
            if ((noDeadline && wait > longestRetryWaitWithoutDeadline) ||
                (!noDeadline && wait > (ctx.deadline - now) / 2)) {
                logf(logNoTimeToRetry, reply.status, static_cast<std::int64_t>(wait.count()));
                noteFinalReply(ctx, reply, settings);
                co_return reply;
            }
            logf(logTransientRetry, reply.status, static_cast<std::int64_t>(wait.count()));
            co_await pause(ctx, wait);
            if (ctx.ended()) {
                noteFinalReply(ctx, reply, settings);
                co_return reply;
            }
            continue;
        }
        if (adaptation.empty()) {
            noteFinalReply(ctx, reply, settings);
            co_return reply;
        }
        api.quirks->remember(settings.apiUrl, settings.model, learned);
        logf(adaptation, settings.model, largerMaxTokens);
    }
}

asio::awaitable<ModelResult> callModel(const CallContext& ctx, const ModelApi& api, std::string_view prompt,
                                       const AiSettings& s, ReasoningAnswer use) {
    auto settings = normalizeAiConfig(s);
    if (!settings) co_return std::move(settings).error();
    const auto started = std::chrono::steady_clock::now();
    auto sent = co_await sendAdapted(ctx, api, prompt, *settings);
    if (!sent) co_return std::move(sent).error();
    ClientReply& reply = *sent;
    using Outcome = ClientReply::Outcome;
    switch (reply.outcome) {
        case Outcome::timedOut:
            co_return timedOut(*settings, started);
        case Outcome::sendFailed:
            if (reply.failure == TransportFailure::clientUnavailable) {
                logf(logSendFailed, millisSince(started), reply.error);
                co_return upstreamErr(503, clientUnavailableMessage);
            }
            // A failure that raced with the caller's end still reports the end.
            if (ctx.ended()) {
                co_return timedOut(*settings, started);
            }
            logf(logSendFailed, millisSince(started), reply.error);
            co_return upstreamErr(502, msgSendFailed);
        case Outcome::readFailed:
            logf(logReadFailed, millisSince(started), reply.error);
            co_return upstreamErr(502, msgReadFailed);
        case Outcome::ok: break;
    }
    if (reply.status < 200 || reply.status > 299) {
        logf(logStatus, reply.status);
        if (reply.status == 400 && saysContextLength(reply.body)) logf(logContextLength, settings->model);
        if (const std::string said = upstreamWords(reply.body, settings->apiKey); !said.empty())
            logf(logUpstreamSaid, said);
        co_return upstreamErr(502, msgStatusFailed, reply.status);
    }
    if (isErrorReply(reply.body)) {
        logf(logErrorIn200, upstreamWords(reply.body, settings->apiKey));
        co_return upstreamErr(502, msgSendFailed);
    }
    const bool anthropic = settings->provider == Provider::anthropic;
    if (stoppedEmptyForLength(reply.body, anthropic)) logf(logBudgetSpent, settings->model);
    ModelAnswer answer = readModelAnswer(reply.body, anthropic);
    if (!answer.fromReasoning) co_return std::move(answer.text);
    logf(logAnswerInReasoning, settings->model);
    if (use == ReasoningAnswer::lastJsonArray) co_return lastJsonArray(answer.text);
    co_return std::move(answer.text);
}

}  // namespace melvo
