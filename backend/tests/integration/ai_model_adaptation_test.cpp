// The relay against models as owners meet them: a reasoning model that
// refuses parts of the usual body and spends a small budget on thinking, and
// a deployment whose provider and address come from the environment.
#include <gtest/gtest.h>

#include <atomic>
#include <string>

#include "core/json_reader.hpp"
#include "support/ai_endpoint_fixture.hpp"

namespace melvo::testing {
namespace {

// All four tests post stationBody to this one route, so a difference between their results comes
// from the fake model's behaviour or the environment given to the service.
constexpr std::string_view artistsPath = "/api/ai/artists";
// Three names are offered and two asked for. The reasoning model answers with the second name
// before the first, so the expected body also shows that the model's order is kept, not the order
// of the offer.
const std::string stationBody =
    R"({"seed":{"title":"晴天","artist":"周杰伦"},"artists":["陈奕迅","林俊杰","孙燕姿"],"count":2})";

// A reasoning model: refuses "max_tokens" and a temperature other than 1, and
// spends the first 1,200 output tokens on thinking, so a smaller budget ends
// with an empty answer and finish_reason "length".
ScriptedReply reasoningModel(const RecordedRequest& r) {
    // The checks run in a fixed order and each reply reveals a single objection, so the relay
    // can't learn everything from one refusal.
    auto doc = json::parseDocument(r.body);
    if (!doc) return ScriptedReply::json(400, R"({"error":{"message":"bad json"}})");
    if (doc->find("max_tokens")) {
        return ScriptedReply::json(
            400, R"({"error":{"message":"Unsupported parameter: 'max_tokens' is not supported with this model. )"
                 R"(Use 'max_completion_tokens' instead.","type":"invalid_request_error","param":"max_tokens",)"
                 R"("code":"unsupported_parameter"}})");
    }
    // A missing temperature passes this check, so dropping the field is enough to get past it.
    if (const json::Value* t = doc->find("temperature"); t && t->text() != "1") {
        return ScriptedReply::json(
            400, R"({"error":{"message":"Unsupported value: 'temperature' does not support 0.7 with this model. )"
                 R"(Only the default (1) value is supported.","type":"invalid_request_error","param":"temperature",)"
                 R"("code":"unsupported_value"}})");
    }
    const json::Value* budget = doc->find("max_completion_tokens");
    // A missing budget counts as too small, and testing for it first keeps the null pointer from
    // being read. The usual 500 carried over to the new field name still fails here; the relay has
    // to raise it to 1,200 or more.
    if (!budget || std::stoll(budget->text()) < 1200) {
        return ScriptedReply::json(
            200, R"({"choices":[{"message":{"role":"assistant","content":"","reasoning_content":"想想 [陈奕迅]…"},)"
                 R"("finish_reason":"length"}]})");
    }
    // The thinking names both artists in the opposite order to the list. A reader that picked
    // names out of the think block would put 陈奕迅 first and fail the body check.
    return ScriptedReply::openAiText("<think>陈奕迅还是林俊杰？</think>\n[\"林俊杰\", \"陈奕迅\"]");
}

TEST(ModelAdaptation, AReasoningModelAnswersWithinFourCallsAndTheNextRequestInOne) {
    // The longest path allowed is: max_tokens refused, temperature refused, 500 tokens used up by
    // thinking, then the answer, which makes four calls.
    FakeModelServer model;
    model.setHandler(reasoningModel);
    Service svc(aiEnv(model));
    ASSERT_TRUE(svc.started()) << svc.log();

    HttpReply first = postJson(svc, artistsPath, stationBody);
    EXPECT_EQ(first.status, 200) << first.body;
    EXPECT_EQ(first.body, R"({"artists":["林俊杰","陈奕迅"]})");
    // The fake's count runs on through the whole test, so it is kept here for comparison after the
    // second request.
    const std::size_t callsForFirst = model.requestCount();
    // An upper bound, because a relay that fixed two things in one retry would also be right.
    EXPECT_LE(callsForFirst, 4u);

    // What each retry changed, and never both budget names at once.
    for (const RecordedRequest& r : model.requests()) {
        EXPECT_FALSE(r.body.find("\"max_tokens\"") != std::string::npos &&
                     r.body.find("\"max_completion_tokens\"") != std::string::npos)
            << r.body;
    }
    EXPECT_NE(model.requests().front().body.find(R"("max_tokens":500)"), std::string::npos)
        << "the first call sends the usual body";

    HttpReply second = postJson(svc, artistsPath, stationBody);
    EXPECT_EQ(second.status, 200) << second.body;
    // With four calls for the first request the total must now be five: the same service instance
    // remembers the field name, the dropped temperature and the larger budget together.
    EXPECT_EQ(model.requestCount(), callsForFirst + 1) << "what was learned is used at once";

    const std::string log = svc.log();
    EXPECT_NE(log.find("不接受 max_tokens，改用 max_completion_tokens 重试"), std::string::npos) << log;
    EXPECT_NE(log.find("不接受 temperature，去掉后重试"), std::string::npos) << log;
    EXPECT_NE(log.find("输出额度被推理用完"), std::string::npos) << log;
    EXPECT_EQ(log.find("test-key"), std::string::npos);
}

TEST(ModelAdaptation, ABudgetStillTooSmallEndsWithAnEmptyAnswerAndSaysWhy) {
    FakeModelServer model;
    // The handler holds this by reference. It is declared before the service, so it is destroyed
    // after it and outlives the calls the service makes.
    std::atomic<int> calls{0};
    model.setHandler([&](const RecordedRequest&) {
        ++calls;
        // The content is null instead of an empty string, and the thinking sits in "reasoning"
        // instead of "reasoning_content", so this covers the other spelling of the same cut-off
        // answer.
        return ScriptedReply::json(200, R"({"choices":[{"message":{"content":null,"reasoning":"…"},)"
                                        R"("finish_reason":"length"}]})");
    });
    Service svc(aiEnv(model));
    ASSERT_TRUE(svc.started()) << svc.log();
    HttpReply r = postJson(svc, artistsPath, stationBody);
    // Running out of budget is not an upstream failure: the caller gets 200 and an empty list, and
    // only the log tells the reason.
    EXPECT_EQ(r.status, 200);
    EXPECT_EQ(r.body, R"({"artists":[]})");
    EXPECT_EQ(calls.load(), 2) << "one retry with a larger budget, no more";
    EXPECT_NE(svc.log().find("把输出额度都用在了推理上，没有给出答案"), std::string::npos) << svc.log();
}

TEST(ModelAdaptation, OtherRefusalsAreNotRetried) {
    FakeModelServer model;
    // The refusal names "model", a field the relay can't drop or rename. As the default reply it
    // would meet a second call too, so a retry would show up as a count of 2.
    model.setDefault(ScriptedReply::json(400, R"({"error":{"message":"model not found","param":"model"}})"));
    Service svc(aiEnv(model));
    ASSERT_TRUE(svc.started()) << svc.log();
    HttpReply r = postJson(svc, artistsPath, stationBody);
    EXPECT_EQ(r.status, 502);
    EXPECT_EQ(r.body, R"({"error":"AI 上游请求失败: HTTP 400"})");
    EXPECT_EQ(model.requestCount(), 1u);
    // Both entries are searched for as one string, so they must be adjacent and in this order. The
    // provider's own words go to the log, while the client's body carries just the status.
    EXPECT_NE(svc.log().find("[melvo] AI 上游返回 HTTP 400\n[melvo] AI 上游说明: model not found\n"),
              std::string::npos)
        << svc.log();
}

TEST(ModelAdaptation, TheEnvironmentsProviderGoesWithTheEnvironmentsAddress) {
    FakeModelServer model;
    // The reply has Anthropic's shape, so reading it as an OpenAI answer would not give the
    // expected artist.
    model.setDefault(ScriptedReply::anthropicText(R"(["孙燕姿"])"));
    // Declared before the service so that the directory object is destroyed after the service that
    // uses it.
    TempDir home;
    // The service writes its template (provider "openai", no address) at
    // start-up; the deployment's provider must still count.
    Service svc(aiEnv(model, {{"AI_PROVIDER", "anthropic"},
                              {"AI_API_URL", model.url("/v1/messages")},
                              {"DOCUMENTS_DIR", (home.path() / "docs").string()}}));
    ASSERT_TRUE(svc.started()) << svc.log();
    HttpReply r = postJson(svc, artistsPath, stationBody);
    EXPECT_EQ(r.status, 200) << r.body;
    EXPECT_EQ(r.body, R"({"artists":["孙燕姿"]})");
    // Exactly one call, so the right provider was used from the start and not reached after a
    // failed attempt. The assertion also guards the at(0) below.
    ASSERT_EQ(model.requestCount(), 1u);
    const RecordedRequest sent = model.requests().at(0);
    EXPECT_EQ(sent.target, "/v1/messages");
    // Address, key header and missing Bearer header are checked together, because a mix of the two
    // providers' conventions is the failure this test is meant to catch.
    EXPECT_EQ(sent.header("x-api-key"), "test-key");
    EXPECT_FALSE(sent.has("Authorization"));
    // Health must report the provider in effect, not the "openai" written in the template.
    EXPECT_NE(get(svc.port(), "/api/health").body.find(R"("provider":"anthropic")"), std::string::npos);
}

}  // namespace
}  // namespace melvo::testing
