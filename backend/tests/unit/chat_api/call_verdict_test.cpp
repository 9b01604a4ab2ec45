#include "chat_api/call_verdict.hpp"

#include <gtest/gtest.h>

#include <string>

namespace melvo {
namespace {

// One verdict for both: what the caller answers and what the record keeps.
TEST(JudgeCall, TheCallerAndTheRecordAgree) {
    using Outcome = ClientReply::Outcome;
    const std::string answered = R"({"choices":[{"message":{"content":"[\"a\"]"}}]})";
    const std::string empty = R"({"choices":[{"message":{"content":""}}]})";
    struct Case {
        const char* name;
        Outcome outcome;
        TransportFailure failure;
        int status;
        std::string body;
        bool callerEnded;
        CallEnd end;
        CallOutcome record;
        int errorStatus;  // 0: the answer counts
        std::string errorMsg;
    };
    const Case cases[] = {
        {"answer", Outcome::ok, TransportFailure::none, 200, answered, false, CallEnd::answered, CallOutcome::ok, 0, ""},
        {"no answer", Outcome::ok, TransportFailure::none, 200, empty, false, CallEnd::noAnswer, CallOutcome::badReply,
         0, ""},
        {"not a reply", Outcome::ok, TransportFailure::none, 200, "<html>", false, CallEnd::noAnswer,
         CallOutcome::badReply, 0, ""},
        {"error in a 200", Outcome::ok, TransportFailure::none, 200, R"({"error":"quota"})", false,
         CallEnd::errorInBody, CallOutcome::upstreamError, 502, "AI 上游请求失败"},
        {"refused", Outcome::ok, TransportFailure::none, 401, "{}", false, CallEnd::refusedStatus,
         CallOutcome::upstreamError, 502, "AI 上游请求失败: HTTP 401"},
        {"time-out", Outcome::timedOut, TransportFailure::timedOut, 0, "", false, CallEnd::timedOut,
         CallOutcome::timeout, 504, "AI 上游请求超时"},
        {"send failed", Outcome::sendFailed, TransportFailure::refused, 0, "", false, CallEnd::sendFailed,
         CallOutcome::network, 502, "AI 上游请求失败"},
        // A send that failed once the caller's time ran out is a time-out.
        {"send failed after the caller ended", Outcome::sendFailed, TransportFailure::other, 0, "", true,
         CallEnd::timedOut, CallOutcome::timeout, 504, "AI 上游请求超时"},
        {"client unavailable", Outcome::sendFailed, TransportFailure::clientUnavailable, 0, "", true,
         CallEnd::clientUnavailable, CallOutcome::network, 503, "HTTP 客户端无法启动"},
        {"read failed", Outcome::readFailed, TransportFailure::other, 200, "", true, CallEnd::readFailed,
         CallOutcome::network, 502, "AI 上游响应读取失败"},
    };
    for (const Case& c : cases) {
        ClientReply sent;
        sent.outcome = c.outcome;
        sent.failure = c.failure;
        sent.status = c.status;
        const UpstreamReply reply = c.outcome == Outcome::ok
                                        ? readUpstreamReply(c.status, c.body, wireFormatFor(Provider::openAi))
                                        : UpstreamReply{};
        const CallVerdict v = judgeCall(sent, reply, c.callerEnded);
        EXPECT_EQ(v.end, c.end) << c.name;
        EXPECT_EQ(v.outcome, c.record) << c.name;
        EXPECT_EQ(v.error ? v.error->status : 0, c.errorStatus) << c.name;
        EXPECT_EQ(v.error ? v.error->msg : "", c.errorMsg) << c.name;
    }
    const CallVerdict none = notSent(upstreamErr(500, "AI API 地址无效"));
    EXPECT_EQ(none.outcome, CallOutcome::disabled);
    EXPECT_EQ(none.error->msg, "AI API 地址无效");
}

}  // namespace
}  // namespace melvo
