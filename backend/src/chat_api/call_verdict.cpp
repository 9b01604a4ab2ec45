#include "chat_api/call_verdict.hpp"

#include "outbound/transport_failure.hpp"

namespace melvo {

namespace {

constexpr std::string_view msgTimeout = "AI 上游请求超时";
constexpr std::string_view msgSendFailed = "AI 上游请求失败";
constexpr std::string_view msgReadFailed = "AI 上游响应读取失败";
constexpr std::string_view msgStatusFailed = "AI 上游请求失败: HTTP %d";

CallVerdict verdict(CallEnd end) {
    switch (end) {
        case CallEnd::notSent: return {end, CallOutcome::disabled, std::nullopt};
        case CallEnd::timedOut: return {end, CallOutcome::timeout, upstreamErr(504, msgTimeout)};
        case CallEnd::clientUnavailable:
            return {end, CallOutcome::network, upstreamErr(503, clientUnavailableMessage)};
        case CallEnd::sendFailed: return {end, CallOutcome::network, upstreamErr(502, msgSendFailed)};
        case CallEnd::readFailed: return {end, CallOutcome::network, upstreamErr(502, msgReadFailed)};
        case CallEnd::refusedStatus: return {end, CallOutcome::upstreamError, std::nullopt};
        case CallEnd::errorInBody: return {end, CallOutcome::upstreamError, upstreamErr(502, msgSendFailed)};
        case CallEnd::answered: return {end, CallOutcome::ok, std::nullopt};
        case CallEnd::noAnswer: return {end, CallOutcome::badReply, std::nullopt};
    }
    return {end, CallOutcome::network, upstreamErr(502, msgSendFailed)};
}

}  // namespace

CallVerdict judgeCall(const ClientReply& sent, const UpstreamReply& reply, bool callerEnded) {
    using Outcome = ClientReply::Outcome;
    switch (sent.outcome) {
        case Outcome::timedOut: return verdict(CallEnd::timedOut);
        case Outcome::sendFailed:
            if (sent.failure == TransportFailure::clientUnavailable) return verdict(CallEnd::clientUnavailable);
            return verdict(callerEnded ? CallEnd::timedOut : CallEnd::sendFailed);
        case Outcome::readFailed: return verdict(CallEnd::readFailed);
        case Outcome::ok: break;
    }
    if (!reply.is2xx()) {
        CallVerdict v = verdict(CallEnd::refusedStatus);
        v.error = upstreamErr(502, msgStatusFailed, reply.status);
        return v;
    }
    if (reply.errorInBody) return verdict(CallEnd::errorInBody);
    return verdict(reply.answer.text.empty() ? CallEnd::noAnswer : CallEnd::answered);
}

CallVerdict notSent(UpstreamError why) {
    CallVerdict v = verdict(CallEnd::notSent);
    v.error = std::move(why);
    return v;
}

}  // namespace melvo
