#include "chat_api/model_client.hpp"

#include <cstdio>

#include <boost/asio/post.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "reply_text/reasoning.hpp"
#include "chat_api/adaptations.hpp"
#include "chat_api/prepared_request.hpp"
#include "chat_api/refusal_words.hpp"
#include "chat_api/reply_verdict.hpp"
#include "chat_api/upstream_failure.hpp"
#include "chat_api/wire_format.hpp"
#include "chat_api/upstream_reply.hpp"
#include "core/host_scope.hpp"
#include "core/url.hpp"
#include "core/json.hpp"
#include "core/json_reader.hpp"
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
constexpr std::string_view msgStatusFailedBecause = "AI 上游请求失败: HTTP %d（%s）";
constexpr std::string_view msgSendFailedBecause = "AI 上游请求失败（%s）";
constexpr std::string_view msgUnusable = "AI 上游的回复无法使用：%s";
constexpr std::string_view logUnusable = "AI 上游的回复无法使用（%s）：HTTP %d，Content-Type: %s，开头: %s";
constexpr std::string_view noContentType = "无";
constexpr std::string_view logRefusalCause = "AI 模型 %s 调用失败的原因：%s，不再重试";
constexpr std::string_view logNoAnswer = "AI 模型 %s 没有给出回答：回复里没有内容";
constexpr std::string_view logLargerBudget = "AI 模型 %s 的输出额度被推理用完，没有答案，加大额度到 %d 重试";
constexpr std::string_view logBudgetSpent = "AI 模型 %s 把输出额度都用在了推理上，没有给出答案";
constexpr std::string_view logTransientRetry = "AI 上游暂时不可用（HTTP %d），%d 毫秒后重试一次";
constexpr std::string_view logNoTimeToRetry = "AI 上游暂时不可用（HTTP %d），要等 %d 毫秒，剩余时间不够，不再重试";
constexpr std::string_view logAnswerInReasoning = "AI 模型 %s 的答案只写在了推理内容里，从推理内容中读取";
constexpr std::string_view logContextLength = "AI 模型 %s 的提示词超出了上下文长度，这不是参数问题，不再重试";

// The wait before a transient failure's one retry when the provider names none.
constexpr std::chrono::milliseconds defaultRetryWait{1000};
// A call with no deadline of its own still never waits longer than this.
constexpr std::chrono::milliseconds longestRetryWaitWithoutDeadline{60000};
// How the log names an overload sent with a 2xx: as the status it stands for.
constexpr int overloadedStatus = 529;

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

std::shared_ptr<PreparedRequests> makePreparedRequests() { return std::make_shared<PreparedRequests>(); }

void addAuthHeaders(ClientRequest& r, const AiSettings& s) {
    wireFormatFor(s.provider).addKeyHeaders(r, s.apiUrl, s.apiKey);
}

TransportEnd transportEnd(const ClientReply& reply, bool callerEnded) {
    using Outcome = ClientReply::Outcome;
    switch (reply.outcome) {
        case Outcome::ok: return TransportEnd::replied;
        case Outcome::timedOut: return TransportEnd::timedOut;
        case Outcome::readFailed: return TransportEnd::readFailed;
        case Outcome::sendFailed: break;
    }
    if (reply.failure == TransportFailure::clientUnavailable) return TransportEnd::clientUnavailable;
    // A failure that raced with the caller's end still reports the end.
    return callerEnded ? TransportEnd::timedOut : TransportEnd::sendFailed;
}

std::string extractContent(std::string_view body, const WireFormat& format) { return readModelAnswer(body, format).text; }

namespace {

// What the reply sendAdapted ends with says about the call, as judgeReply
// decides it. The provider's words go through upstreamWords, the one place
// that masks the key.
void noteFinalReply(const CallContext& ctx, AdaptedReply& out, CallFacts facts, const AiSettings& settings) {
    const ClientReply& reply = out.reply;
    const json::ParsedText body = out.body();
    facts.status = reply.ok() ? reply.status : 0;
    out.transport = transportEnd(reply, ctx.ended());
    switch (out.transport) {
        case TransportEnd::timedOut: facts.outcome = CallOutcome::timeout; break;
        case TransportEnd::clientUnavailable:
        case TransportEnd::sendFailed:
        case TransportEnd::readFailed: facts.outcome = CallOutcome::network; break;
        case TransportEnd::replied: {
            const WireFormat& format = wireFormatFor(settings.provider);
            out.verdict = judgeReply(reply.status, body, out.unusable, format);
            const ReplyVerdict& verdict = out.verdict;
            switch (verdict.kind) {
                case ReplyKind::answered: facts.outcome = CallOutcome::ok; break;
                case ReplyKind::emptyAnswer:
                case ReplyKind::unusable: facts.outcome = CallOutcome::badReply; break;
                case ReplyKind::providerError:
                case ReplyKind::failedStatus: facts.outcome = CallOutcome::upstreamError; break;
            }
            facts.message = verdictWords(verdict, body, settings.apiKey, format);
            out.facts = std::move(facts);
            return;
        }
    }
    // The connection itself failed: nothing came from the provider, so the
    // record has no words of theirs, only what the service makes of it (a
    // time-out is worded by the record, which knows the time waited).
    if (facts.outcome == CallOutcome::network) {
        const auto url = parseHttpUrl(settings.apiUrl);
        facts.note = describeTransportFailure(reply.failure, url ? url->host + ":" + url->port : std::string(),
                                              std::chrono::seconds(0), upstreamWords(reply.error, settings.apiKey));
    }
    out.facts = std::move(facts);
}

// The one retry of a passing failure: a transient status, or an overload
// that a relay sent with a 2xx (as a 529 would be).
bool worthOneMoreTry(int status, const json::ParsedText& body) {
    if (status >= 200 && status <= 299)
        return saysOverloaded(body.text()) && classifyRefusal(status, body) == Refusal::overloaded;
    return isTransientFailure(status, body);
}

}  // namespace

asio::awaitable<Result<AdaptedReply, UpstreamError>> sendAdapted(const CallContext& ctx, const ModelApi& api,
                                                                 std::string_view prompt, const AiSettings& settings) {
    const auto started = std::chrono::steady_clock::now();
    const WireFormat& format = wireFormatFor(settings.provider);
    const std::string quirksKey = api.prepared->quirksKey(api.quirks, settings);
    ModelQuirks::Learned learned = api.quirks->get(quirksKey);
    // Each quirk changes at most once in a call, learned or dropped.
    ModelQuirks::Learned tried;
    bool retriedTransient = false;
    CallFacts facts;
    for (;;) {
        auto built = api.prepared->request(ctx, prompt, settings, learned);
        if (!built) co_return std::move(built).error();
        // Awaited apart from the braces: g++ 12 mishandles co_await inside
        // an aggregate's initializer.
        AdaptedReply out;
        out.reply = co_await api.http->send(std::move(*built));
        ClientReply& reply = out.reply;
        ++facts.upstreamCalls;
        if (!reply.ok()) {
            noteFinalReply(ctx, out, std::move(facts), settings);
            co_return out;
        }
        const bool success = reply.status >= 200 && reply.status <= 299;
        ReplyBytes bytes = success ? readReplyBytes(reply.headers, std::move(reply.body), format)
                                   : readRefusalBytes(std::move(reply.body));
        reply.body = std::move(bytes.body);
        out.unusable = bytes.unusable;
        out.doc = std::move(bytes.doc);
        // The one reading of this reply's document: everything below asks it.
        const json::ParsedText body = out.body();
        addTokenUsage(facts, readTokenUsage(body));

        Adaptation adaptation = chooseAdaptation(reply.status, body, format, learned, tried);
        if (adaptation.kind == Adaptation::Kind::none && success && out.unusable == UnusableReply::none &&
            !tried.largerOutputBudget && !learned.largerOutputBudget && stoppedEmptyForLength(body, format)) {
            // A second try only makes sense with time for a longer answer.
            const auto now = std::chrono::steady_clock::now();
            if (ctx.deadline == std::chrono::steady_clock::time_point::max() ||
                ctx.deadline - now >= (ctx.deadline - started) / 2) {
                adaptation = {Adaptation::Kind::learn, {.largerOutputBudget = true}, logLargerBudget};
            }
        }
        if (adaptation.kind == Adaptation::Kind::none && !retriedTransient && worthOneMoreTry(reply.status, body)) {
            // One more try when the provider's wait ends before half of the
            // time left is gone; it counts against the same deadline.
            retriedTransient = true;
            const int shownStatus = success ? overloadedStatus : reply.status;
            const auto wait = providerRetryWait(reply.headers, body, unixNow()).value_or(defaultRetryWait);
            const auto now = std::chrono::steady_clock::now();
            const bool noDeadline = ctx.deadline == std::chrono::steady_clock::time_point::max();
            if ((noDeadline && wait > longestRetryWaitWithoutDeadline) ||
                (!noDeadline && wait > (ctx.deadline - now) / 2)) {
                logf(logNoTimeToRetry, shownStatus, static_cast<std::int64_t>(wait.count()));
                noteFinalReply(ctx, out, std::move(facts), settings);
                co_return out;
            }
            logf(logTransientRetry, shownStatus, static_cast<std::int64_t>(wait.count()));
            co_await pause(ctx, wait);
            if (ctx.ended()) {
                noteFinalReply(ctx, out, std::move(facts), settings);
                co_return out;
            }
            continue;
        }
        if (adaptation.kind == Adaptation::Kind::none) {
            noteFinalReply(ctx, out, std::move(facts), settings);
            co_return out;
        }
        const ModelQuirks::Learned& change = adaptation.change;
        tried = merged(tried, change);
        if (adaptation.kind == Adaptation::Kind::learn) {
            learned = merged(learned, change);
            api.quirks->remember(quirksKey, learned);
        } else {
            learned = without(learned, change);
            api.quirks->forget(quirksKey, change);
        }
        logf(adaptation.logLine, settings.model, reasoningMaxTokens);
    }
}

asio::awaitable<ModelCall> callModel(const CallContext& ctx, const ModelApi& api, std::string_view prompt,
                                     const AiSettings& s) {
    // Settings that allow no request: nothing was sent.
    CallFacts notSent;
    notSent.outcome = CallOutcome::disabled;
    auto normalized = api.prepared->normalized(s);
    if (!normalized) co_return ModelCall{std::move(normalized).error(), std::move(notSent)};
    const std::shared_ptr<const AiSettings> settings = std::move(*normalized);
    const auto started = std::chrono::steady_clock::now();
    auto sent = co_await sendAdapted(ctx, api, prompt, *settings);
    if (!sent) co_return ModelCall{std::move(sent).error(), std::move(notSent)};
    const ClientReply& reply = sent->reply;
    ModelCall call{ModelAnswer{}, std::move(sent->facts)};
    const auto fail = [&call](UpstreamError error) {
        call.answer = std::move(error);
        return std::move(call);
    };
    switch (sent->transport) {
        case TransportEnd::timedOut: co_return fail(timedOut(*settings, started));
        case TransportEnd::clientUnavailable:
            logf(logSendFailed, millisSince(started), reply.error);
            co_return fail(upstreamErr(503, clientUnavailableMessage));
        case TransportEnd::sendFailed:
            logf(logSendFailed, millisSince(started), reply.error);
            co_return fail(upstreamErr(502, msgSendFailed));
        case TransportEnd::readFailed:
            logf(logReadFailed, millisSince(started), reply.error);
            co_return fail(upstreamErr(502, msgReadFailed));
        case TransportEnd::replied: break;
    }
    const WireFormat& format = wireFormatFor(settings->provider);
    const json::ParsedText body = sent->body();
    ReplyVerdict& verdict = sent->verdict;
    const std::string_view cause = refusalCause(verdict.refusal);
    switch (verdict.kind) {
        case ReplyKind::failedStatus: {
            logf(logStatus, reply.status);
            if (reply.status == 400 && saysContextLength(reply.body)) logf(logContextLength, settings->model);
            if (const std::string said = upstreamWords(body, settings->apiKey); !said.empty())
                logf(logUpstreamSaid, said);
            if (cause.empty()) co_return fail(upstreamErr(502, msgStatusFailed, reply.status));
            logf(logRefusalCause, settings->model, cause);
            co_return fail(upstreamErr(502, msgStatusFailedBecause, reply.status, cause));
        }
        case ReplyKind::unusable: {
            const std::string_view type = contentTypeOf(reply.headers);
            const std::string_view why = unusableReplyCause(verdict.unusable, format);
            logf(logUnusable, why, reply.status, type.empty() ? noContentType : type,
                 replyOpening(reply.body, settings->apiKey));
            co_return fail(upstreamErr(502, msgUnusable, why));
        }
        case ReplyKind::providerError: {
            logf(logErrorIn200, upstreamWords(body, settings->apiKey));
            if (cause.empty()) co_return fail(upstreamErr(502, msgSendFailed));
            logf(logRefusalCause, settings->model, cause);
            co_return fail(upstreamErr(502, msgSendFailedBecause, cause));
        }
        case ReplyKind::emptyAnswer:
            // An empty list for the player, but never a silent one.
            logf(stoppedEmptyForLength(body, format) ? logBudgetSpent : logNoAnswer, settings->model);
            co_return std::move(call);
        case ReplyKind::answered: break;
    }
    if (verdict.answer.fromReasoning) logf(logAnswerInReasoning, settings->model);
    call.answer = std::move(verdict.answer);
    co_return std::move(call);
}

}  // namespace melvo
