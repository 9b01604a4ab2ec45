// The record of AI calls as GET /api/ai/activity shows it: each call's
// outcome, status, upstream requests and tokens; at most 200 calls, in fixed
// memory; never the key, the prompt or the reply's text.
#include <gtest/gtest.h>

#include <fstream>
#include <string>

#include "core/json_reader.hpp"
#include "support/ai_endpoint_fixture.hpp"
#include "support/config_fixture.hpp"

namespace melvo::testing {
namespace {

constexpr std::string_view activityPath = "/api/ai/activity";
constexpr std::string_view recommendationsPath = "/api/ai/recommendations";
constexpr std::string_view artistsPath = "/api/ai/artists";
// Words that must never reach the record: they are in the prompt or in the
// reply's text only.
constexpr std::string_view promptSecret = "家里的私人歌单";
constexpr std::string_view replySecret = "只在回复里的理由";
const std::string stationBody = R"({"seed":{"title":"家里的私人歌单","artist":"A"},"artists":["歌手A","歌手B"]})";
const std::string recommendationBody = R"({"song":{"title":"家里的私人歌单","artist":"A"}})";

std::string openAiWithUsage(std::string_view text, int input, int output) {
    return R"({"choices":[{"message":{"content":")" + std::string(text) +
           R"("},"finish_reason":"stop"}],"usage":{"prompt_tokens":)" + std::to_string(input) +
           R"(,"completion_tokens":)" + std::to_string(output) + "}}";
}

json::Value activityOf(const Service& svc) {
    HttpReply r = get(svc.port(), activityPath);
    EXPECT_EQ(r.status, 200);
    EXPECT_EQ(r.header("Cache-Control"), "no-store");
    auto doc = json::parseDocument(r.body);
    EXPECT_TRUE(static_cast<bool>(doc)) << r.body;
    return doc ? *doc : json::Value();
}

std::string textOf(const json::Value& entry, std::string_view key) {
    const json::Value* v = entry.find(key);
    return v ? v->text() : "<absent>";
}

// A number as written, "null" for null.
std::string numberOf(const json::Value& entry, std::string_view key) {
    const json::Value* v = entry.find(key);
    if (!v) return "<absent>";
    return v->isNull() ? "null" : v->text();
}

TEST(AiActivity, EachCallWithItsOutcomeStatusRequestsAndTokens) {
    FakeModelServer model;
    Service svc(aiEnv(model, {{"AI_TIMEOUT_MS", "1500"}}));

    // 1: a plain answer with usage.
    model.enqueue(ScriptedReply::json(200, openAiWithUsage("- 歌手A：" + std::string(replySecret), 12, 7)));
    ASSERT_EQ(postJson(svc, artistsPath, stationBody).status, 200);
    // 2: the model refuses max_tokens once, then answers: two requests, usage of the answer.
    model.enqueue(ScriptedReply::json(
        400, R"({"error":{"message":"Unsupported parameter: 'max_tokens' is not supported with this model. Use 'max_completion_tokens' instead.","param":"max_tokens","code":"unsupported_parameter"}})"));
    model.enqueue(ScriptedReply::json(200, openAiWithUsage("1. 《晴天》- 周杰伦\\n2. 《江南》- 林俊杰", 30, 20)));
    ASSERT_EQ(postJson(svc, recommendationsPath, recommendationBody).status, 200);
    // 3: the key refused, the provider echoing it.
    model.enqueue(ScriptedReply::json(401, R"({"error":{"message":"Incorrect API key provided: test-key.\u0007"}})"));
    ASSERT_EQ(postJson(svc, artistsPath, stationBody).status, 502);
    // 4: no answer in time.
    model.enqueue(ScriptedReply::of(ScriptedReply::Kind::hang));
    ASSERT_EQ(postJson(svc, recommendationsPath, recommendationBody).status, 504);
    // 5: an answer that names nobody offered.
    model.enqueue(ScriptedReply::openAiText("歌手X"));
    ASSERT_EQ(postJson(svc, artistsPath, stationBody).status, 200);
    // 6–20 spend the allowance; 21 is refused by the service itself.
    model.setDefault(ScriptedReply::openAiText("歌手B"));
    for (int i = 6; i <= 20; ++i) ASSERT_EQ(postJson(svc, artistsPath, stationBody).status, 200) << i;
    ASSERT_EQ(postJson(svc, artistsPath, stationBody).status, 429);

    HttpReply raw = get(svc.port(), activityPath);
    for (std::string_view secret : {std::string_view("test-key"), promptSecret, replySecret}) {
        EXPECT_EQ(raw.body.find(secret), std::string::npos) << secret << " in " << raw.body;
    }
    const json::Value activity = activityOf(svc);
    const auto& calls = activity.find("calls")->items();
    ASSERT_EQ(calls.size(), 21u);

    struct Want {
        std::size_t newestFirst;
        std::string feature, outcome, status, upstreamCalls, inputTokens, outputTokens, items;
    };
    const Want wants[] = {
        {20, "artists", "ok", "200", "1", "12", "7", "1"},
        {19, "recommendations", "ok", "200", "2", "30", "20", "2"},
        {18, "artists", "upstream_error", "401", "1", "null", "null", "0"},
        {17, "recommendations", "timeout", "0", "1", "null", "null", "0"},
        {16, "artists", "bad_reply", "200", "1", "null", "null", "0"},
        {1, "artists", "ok", "200", "1", "null", "null", "1"},
        {0, "artists", "limited", "0", "0", "null", "null", "0"},
    };
    for (const Want& w : wants) {
        const json::Value& e = calls[w.newestFirst];
        SCOPED_TRACE("call " + std::to_string(21 - w.newestFirst));
        EXPECT_EQ(textOf(e, "feature"), w.feature);
        EXPECT_EQ(textOf(e, "outcome"), w.outcome);
        EXPECT_EQ(numberOf(e, "status"), w.status);
        EXPECT_EQ(numberOf(e, "upstreamCalls"), w.upstreamCalls);
        EXPECT_EQ(numberOf(e, "inputTokens"), w.inputTokens);
        EXPECT_EQ(numberOf(e, "outputTokens"), w.outputTokens);
        EXPECT_EQ(numberOf(e, "items"), w.items);
        EXPECT_EQ(textOf(e, "provider"), "openai");
        EXPECT_EQ(textOf(e, "model"), "test-model");
        EXPECT_EQ(textOf(e, "host"), "127.0.0.1:" + std::to_string(model.port()));
    }
    EXPECT_EQ(textOf(calls[18], "message"), "Incorrect API key provided: ***.");
    EXPECT_EQ(textOf(calls[20], "message"), "");
    EXPECT_GE(std::stol(numberOf(calls[17], "ms")), 1400);

    const json::Value& today = *activity.find("today");
    EXPECT_EQ(numberOf(today, "calls"), "21");
    EXPECT_EQ(numberOf(today, "failures"), "4");
    EXPECT_EQ(numberOf(today, "inputTokens"), "42");
    EXPECT_EQ(numberOf(today, "outputTokens"), "27");
    EXPECT_NE(numberOf(today, "medianMs"), "null");
    EXPECT_GE(std::stol(numberOf(today, "p95Ms")), std::stol(numberOf(today, "medianMs")));
    const auto& hours = activity.find("hours")->items();
    ASSERT_EQ(hours.size(), 24u);
    EXPECT_EQ(numberOf(hours.back(), "calls"), "21");
    EXPECT_EQ(numberOf(hours.back(), "failures"), "4");
    EXPECT_EQ(numberOf(hours.back(), "tokens"), "69");
    EXPECT_FALSE(textOf(activity, "since").empty());
}

TEST(AiActivity, TheConnectionCheckIsRecorded) {
    FakeModelServer model;
    Service svc(aiEnv(model));
    model.setHandler([](const RecordedRequest& r) {
        if (r.method == "GET") return ScriptedReply::json(200, R"({"data":[{"id":"test-model"}]})");
        return ScriptedReply::json(200, openAiWithUsage("ok", 5, 1));
    });
    const std::string body = R"({"provider":"openai","apiUrl":")" + model.url() + R"(","apiKey":"sk-check-secret","model":"test-model"})";
    ASSERT_EQ(postJson(svc, "/api/config/test-ai", body).status, 200);

    HttpReply raw = get(svc.port(), activityPath);
    EXPECT_EQ(raw.body.find("sk-check-secret"), std::string::npos);
    const json::Value activity = activityOf(svc);
    const auto& calls = activity.find("calls")->items();
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(textOf(calls[0], "feature"), "check");
    EXPECT_EQ(textOf(calls[0], "outcome"), "ok");
    EXPECT_EQ(numberOf(calls[0], "upstreamCalls"), "1");
    EXPECT_EQ(numberOf(calls[0], "inputTokens"), "5");
    EXPECT_EQ(textOf(calls[0], "note"), "模型列表 1 个，test-model 在其中");
    // A check is no use of AI by the player.
    EXPECT_EQ(numberOf(*activity.find("today"), "calls"), "0");
    EXPECT_EQ(numberOf(activity.find("hours")->items().back(), "calls"), "0");
}

// Checks count against an allowance of their own: twenty-five presses of the
// check leave the player's station calls alone.
TEST(AiActivity, ChecksNeverUseUpThePlayersAllowance) {
    FakeModelServer model;
    Service svc(aiEnv(model));
    model.setHandler([](const RecordedRequest& r) {
        if (r.method == "GET") return ScriptedReply::json(200, R"({"data":[{"id":"test-model"}]})");
        return ScriptedReply::openAiText("歌手B");
    });
    const std::string check = R"({"provider":"openai","apiUrl":")" + model.url() + R"(","apiKey":"k","model":"test-model"})";
    int refused = 0;
    for (int i = 0; i < 25; ++i) refused += postJson(svc, "/api/config/test-ai", check).status == 429 ? 1 : 0;
    EXPECT_EQ(refused, 5);
    for (int i = 0; i < 20; ++i) ASSERT_EQ(postJson(svc, artistsPath, stationBody).status, 200) << i;
    EXPECT_EQ(postJson(svc, artistsPath, stationBody).status, 429);
}

// When the connection itself fails nothing came from the provider: the
// record has no words of theirs, and says in Chinese what happened.
TEST(AiActivity, AFailedConnectionIsWordedByTheServiceNotAsTheProviders) {
    FakeModelServer model;
    Service svc(aiEnv(model, {{"AI_API_URL", "http://127.0.0.1:1/v1/chat/completions"}, {"AI_TIMEOUT_MS", "1500"}}));
    ASSERT_EQ(postJson(svc, artistsPath, stationBody).status / 100, 5);
    {
        FakeModelServer slow;
        slow.setDefault(ScriptedReply::of(ScriptedReply::Kind::hang));
        Service late(aiEnv(slow, {{"AI_TIMEOUT_MS", "1500"}}));
        ASSERT_EQ(postJson(late, artistsPath, stationBody).status, 504);
        const json::Value timedOut = activityOf(late).find("calls")->items()[0];
        EXPECT_EQ(textOf(timedOut, "outcome"), "timeout");
        EXPECT_EQ(textOf(timedOut, "message"), "");
        EXPECT_EQ(textOf(timedOut, "note"), "连不上服务商：等了 2 秒没有回应。");
    }
    const json::Value refused = activityOf(svc).find("calls")->items()[0];
    EXPECT_EQ(textOf(refused, "outcome"), "network");
    EXPECT_EQ(textOf(refused, "message"), "");
    EXPECT_EQ(textOf(refused, "note"), "连不上 127.0.0.1:1：这个地址和端口上没有服务在监听，或网络不通。");
}

// A file that cannot be used switched AI off: the refused call says why.
TEST(AiActivity, ACallRefusedBecauseOfABrokenFileNamesIt) {
    ConfigService s({}, true, {{"docs/config.json", "{\n  \"aiRecommendation\": {\"enabled\": true},\n}\n"}});
    const HttpReply r = request(s.port(), "POST", artistsPath, {{"Content-Type", "application/json"}}, stationBody);
    EXPECT_EQ(r.status, 503);
    const HttpReply raw = get(s.port(), activityPath);
    const auto doc = json::parseDocument(raw.body);
    ASSERT_TRUE(static_cast<bool>(doc)) << raw.body;
    const json::Value& call = doc->find("calls")->items()[0];
    EXPECT_EQ(textOf(call, "outcome"), "disabled");
    EXPECT_EQ(textOf(call, "note"), "配置文件第 2 行末尾多了一个逗号。播放器和 AI 现在用不到这些设置：自动登录和 AI 都已失效。");
    EXPECT_EQ(member(parseReply(get(s.port(), "/api/health")), {"configProblem"}).text(), textOf(call, "note"));
}

// Two people behind the platform's gateway: one's burst of refused checks
// leaves the other's calls in place, and neither sees the other's typed
// hosts or models.
TEST(AiActivity, EachPlatformUserHasARecordOfTheirOwn) {
    FakeModelServer model;
    model.setDefault(ScriptedReply::openAiText("[\"歌手A\"]"));
    Service svc(aiEnv(model));
    const std::string station = R"({"seed":{"title":"T","artist":"A"},"artists":["歌手A"]})";
    auto as = [&](std::string_view user, std::string_view method, std::string_view path, std::string body = {}) {
        HeaderList headers = {{"X-HC-User-ID", std::string(user)}, {"Content-Type", "application/json"}};
        return request(svc.port(), method, path, headers,
                       body.empty() ? std::nullopt : std::optional<std::string>(std::move(body)));
    };
    ASSERT_EQ(as("alice", "POST", "/api/ai/artists", station).status, 200);
    const std::string typed = R"({"provider":"openai","apiUrl":"http://127.0.0.1:9/v1/chat/completions",)"
                              R"("apiKey":"sk-x","model":"bobs-secret-model"})";
    for (int i = 0; i < 230; ++i) as("bob", "POST", "/api/config/test-ai", typed);

    auto callsOf = [&](std::string_view user) {
        const HttpReply r = as(user, "GET", activityPath);
        EXPECT_EQ(r.status, 200);
        auto doc = json::parseDocument(r.body);
        return doc ? doc->find("calls")->items() : std::vector<json::Value>{};
    };
    const auto alices = callsOf("alice");
    ASSERT_EQ(alices.size(), 1u);
    EXPECT_EQ(textOf(alices[0], "feature"), "artists");
    EXPECT_EQ(textOf(alices[0], "model"), "test-model");
    const auto bobs = callsOf("bob");
    EXPECT_EQ(bobs.size(), 200u);
    for (const json::Value& c : bobs) EXPECT_EQ(textOf(c, "feature"), "check");
    // Nobody else is shown either one.
    EXPECT_TRUE(callsOf("carol").empty());
    EXPECT_TRUE(activityOf(svc).find("calls")->items().empty());
}

TEST(AiActivity, AThousandCallsKeepTheNewest200InFixedMemory) {
    FakeModelServer model;
    model.setDefault(ScriptedReply::openAiText("歌手A"));
    Service svc(aiEnv(model));
    // Past the allowance of 20, each call is refused at once and still recorded.
    for (int i = 0; i < 300; ++i) postJson(svc, artistsPath, stationBody);
    const long afterWarmUp = residentKiB(svc.pid());
    for (int i = 300; i < 1000; ++i) postJson(svc, artistsPath, stationBody);
    const long after1000 = residentKiB(svc.pid());

    const json::Value activity = activityOf(svc);
    EXPECT_EQ(activity.find("calls")->items().size(), 200u);
    EXPECT_EQ(numberOf(*activity.find("today"), "calls"), "1000");
    ASSERT_GT(afterWarmUp, 0);
    // AddressSanitizer keeps freed memory aside (its quarantine), so resident
    // memory says nothing about the record there.
    if (serviceUnderAddressSanitizer()) return;
    // Some pages come and go with the allocator; the record itself does not grow.
    EXPECT_LT(after1000 - afterWarmUp, 512) << afterWarmUp << " KiB, then " << after1000 << " KiB";
}

TEST(AiActivity, ReadOnlyAndEmptyAtStart) {
    FakeModelServer model;
    Service svc(aiEnv(model));
    const json::Value activity = activityOf(svc);
    EXPECT_TRUE(activity.find("calls")->items().empty());
    EXPECT_EQ(activity.find("hours")->items().size(), 24u);
    EXPECT_EQ(numberOf(*activity.find("today"), "medianMs"), "null");
    EXPECT_EQ(request(svc.port(), "POST", activityPath, {}, "{}").status, 405);
    EXPECT_EQ(request(svc.port(), "HEAD", activityPath).status, 200);
}

}  // namespace
}  // namespace melvo::testing
