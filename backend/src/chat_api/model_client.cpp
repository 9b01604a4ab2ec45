#include "chat_api/model_client.hpp"

#include <boost/asio/post.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "chat_api/upstream_failure.hpp"
#include "chat_api/wire_format.hpp"
#include "core/host_scope.hpp"
#include "core/json_writer.hpp"
#include "core/log.hpp"
#include "core/url.hpp"

namespace melvo {

namespace asio = boost::asio;

namespace {

constexpr std::string_view msgBadUrl = "AI API 地址无效";
constexpr std::string_view msgIncomplete = "AI 服务端配置不完整";
constexpr std::string_view msgBodyEncoding = "AI 请求体构造失败";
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

// The wait before a transient failure's one retry when the provider names none.
constexpr std::chrono::milliseconds defaultRetryWait{1000};
// A call with no deadline of its own still never waits longer than this.
constexpr std::chrono::milliseconds longestRetryWaitWithoutDeadline{60000};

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

std::int64_t unixNow() {
    return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch())
        .count();
}

// What the reply asks to change before the next try, if anything: the
// parameter it refused, or a larger budget when it came back empty (with
// time for a longer answer). Marks the cause as tried.
struct Adaptations {
    bool tokens = false, temperature = false, budget = false, thinking = false;
};
std::string_view adaptation(const UpstreamReply& reply, const WireFormat& format, ModelQuirks::Learned& learned,
                            Adaptations& tried, bool timeForMore) {
    if ((reply.status == 400 || reply.status == 422) && format.adaptsToRefusedParameters()) {
        if (reply.refused == RefusedParameter::enableThinking && !tried.thinking && !learned.disableThinking) {
            tried.thinking = learned.disableThinking = true;
            return logDisableThinking;
        }
        if (reply.refused == RefusedParameter::maxTokens && !tried.tokens && !learned.useMaxCompletionTokens) {
            tried.tokens = learned.useMaxCompletionTokens = true;
            return logUseMaxCompletionTokens;
        }
        if (reply.refused == RefusedParameter::temperature && !tried.temperature && !learned.omitTemperature) {
            tried.temperature = learned.omitTemperature = true;
            return logOmitTemperature;
        }
    } else if (reply.is2xx() && reply.stoppedEmpty && !tried.budget && !learned.largerOutputBudget && timeForMore) {
        tried.budget = learned.largerOutputBudget = true;
        return logLargerBudget;
    }
    return {};
}

// The facts the record keeps of how the call ended. The provider's words
// were masked where the reply was read.
void noteEnd(SentCall& call, std::string_view apiKey) {
    CallFacts& facts = call.facts;
    facts.outcome = call.verdict.outcome;
    facts.status = call.sent.ok() ? call.sent.status : 0;
    switch (call.verdict.end) {
        case CallEnd::timedOut:
        case CallEnd::clientUnavailable:
        case CallEnd::sendFailed:
        case CallEnd::readFailed: facts.message = plainWords(call.sent.error, apiKey); break;
        case CallEnd::refusedStatus:
        case CallEnd::errorInBody: facts.message = call.reply.words; break;
        default: break;
    }
}

// The caller's log line for how the call ended; time-outs and transport
// failures with the time taken (on a local address the model may still be
// loading after an idle unload), failures with the provider's own words.
void logEnd(const SentCall& call, const AiSettings& s, std::chrono::steady_clock::time_point started) {
    switch (call.verdict.end) {
        case CallEnd::timedOut: {
            const auto url = parseHttpUrl(s.apiUrl);
            logf(url && isLocalNetworkHost(url->host) ? logLocalTimedOut : logTimedOut, millisSince(started));
            break;
        }
        case CallEnd::clientUnavailable:
        case CallEnd::sendFailed: logf(logSendFailed, millisSince(started), call.sent.error); break;
        case CallEnd::readFailed: logf(logReadFailed, millisSince(started), call.sent.error); break;
        case CallEnd::refusedStatus:
            logf(logStatus, call.reply.status);
            if (call.reply.status == 400 && call.reply.contextLength) logf(logContextLength, s.model);
            if (!call.reply.words.empty()) logf(logUpstreamSaid, call.reply.words);
            break;
        case CallEnd::errorInBody: logf(logErrorIn200, call.reply.words); break;
        case CallEnd::answered:
        case CallEnd::noAnswer:
            if (call.reply.stoppedEmpty) logf(logBudgetSpent, s.model);
            if (call.reply.answer.fromReasoning) logf(logAnswerInReasoning, s.model);
            break;
        case CallEnd::notSent: break;
    }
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

void addAuthHeaders(ClientRequest& r, const AiSettings& s) {
    wireFormatFor(s.provider).addKeyHeaders(r, s.apiUrl, s.apiKey);
}

Result<ClientRequest, UpstreamError> buildUpstreamRequest(const CallContext& ctx, std::string_view prompt,
                                                          const AiSettings& s, const ModelQuirks::Learned& learned) {
    auto body = json::encode(wireFormatFor(s.provider).requestBody(prompt, s.model, learned));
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

asio::awaitable<SentCall> sendAdapted(const CallContext& ctx, const ModelApi& api, std::string_view prompt,
                                      const AiSettings& settings) {
    const auto started = std::chrono::steady_clock::now();
    const WireFormat& format = wireFormatFor(settings.provider);
    ModelQuirks::Learned learned = api.quirks->get(settings.apiUrl, settings.model);
    Adaptations tried;
    bool retriedTransient = false;
    SentCall call;
    for (;;) {
        auto built = buildUpstreamRequest(ctx, prompt, settings, learned);
        if (!built) {
            call.verdict = notSent(std::move(built).error());
            call.facts.outcome = call.verdict.outcome;
            co_return call;
        }
        call.sent = co_await api.http->send(std::move(*built));
        ++call.facts.upstreamCalls;
        call.reply = call.sent.ok() ? readUpstreamReply(call.sent.status, call.sent.body, format, settings.apiKey)
                                    : UpstreamReply{};
        addTokenUsage(call.facts, call.reply.usage);
        if (!call.sent.ok()) break;

        // A second try for a larger budget only makes sense with time for a
        // longer answer.
        const auto now = std::chrono::steady_clock::now();
        const bool noDeadline = ctx.deadline == std::chrono::steady_clock::time_point::max();
        const bool timeForMore = noDeadline || ctx.deadline - now >= (ctx.deadline - started) / 2;
        const std::string_view adapted = adaptation(call.reply, format, learned, tried, timeForMore);
        if (!adapted.empty()) {
            api.quirks->remember(settings.apiUrl, settings.model, learned);
            logf(adapted, settings.model, reasoningMaxTokens);
            continue;
        }
        if (call.reply.is2xx() || retriedTransient || !call.reply.transient) break;
        // One more try when the provider's wait ends before half of the time
        // left is gone; it counts against the same deadline.
        retriedTransient = true;
        const auto wait =
            providerRetryWait(call.sent.headers, call.reply.retryDelay, unixNow()).value_or(defaultRetryWait);
        if ((noDeadline && wait > longestRetryWaitWithoutDeadline) || (!noDeadline && wait > (ctx.deadline - now) / 2)) {
            logf(logNoTimeToRetry, call.reply.status, static_cast<std::int64_t>(wait.count()));
            break;
        }
        logf(logTransientRetry, call.reply.status, static_cast<std::int64_t>(wait.count()));
        co_await pause(ctx, wait);
        if (ctx.ended()) break;
    }
    call.verdict = judgeCall(call.sent, call.reply, ctx.ended());
    noteEnd(call, settings.apiKey);
    co_return call;
}

asio::awaitable<ModelCall> callModel(const CallContext& ctx, const ModelApi& api, std::string_view prompt,
                                     const AiSettings& s) {
    auto settings = normalizeAiConfig(s);
    if (!settings) {
        CallFacts facts;
        facts.outcome = CallOutcome::disabled;
        co_return ModelCall{std::move(settings).error(), std::move(facts)};
    }
    const auto started = std::chrono::steady_clock::now();
    SentCall call = co_await sendAdapted(ctx, api, prompt, *settings);
    logEnd(call, *settings, started);
    if (call.verdict.error) co_return ModelCall{std::move(*call.verdict.error), std::move(call.facts)};
    co_return ModelCall{std::move(call.reply.answer), std::move(call.facts)};
}

}  // namespace melvo
