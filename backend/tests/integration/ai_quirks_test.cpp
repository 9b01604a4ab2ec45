// The relay against one fake per quirk that providers, relays and local
// servers really show (each as its documentation or its users' reports
// describe it), through both AI features and the settings page's check:
// what the owner gets, how many calls went upstream, what the record of AI
// calls says, and that the key shows in no reply and no log line.
#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "core/json_reader.hpp"
#include "core/json_writer.hpp"
#include "support/ai_endpoint_fixture.hpp"
#include "support/config_fixture.hpp"

namespace melvo::testing {
namespace {

constexpr std::string_view artistsPath = "/api/ai/artists";
constexpr std::string_view recommendationsPath = "/api/ai/recommendations";
constexpr std::string_view key = "sk-quirk-5f0c9a7e1d2b";
const std::string stationBody =
    R"({"seed":{"title":"晴天","artist":"周杰伦"},"artists":["陈奕迅","林俊杰","孙燕姿"],"count":2})";
const std::string freeBody = R"({"song":{"title":"晴天","artist":"周杰伦"},"count":2})";
const std::string stationAnswer = R"(["林俊杰", "陈奕迅"])";
const std::string freeAnswer = R"([{"title":"江南","artist":"林俊杰"},{"title":"十年","artist":"陈奕迅"}])";
const std::string stationReply = R"({"artists":["林俊杰","陈奕迅"]})";
const std::string freeReply =
    R"({"recommendations":[{"title":"江南","artist":"林俊杰"},{"title":"十年","artist":"陈奕迅"}]})";

// The answer a model that understood the prompt gives: the station's names,
// the free suggestions, or the check's one word.
std::string answerFor(const RecordedRequest& r) {
    if (r.body.find("可选的歌手名单") != std::string::npos) return stationAnswer;
    if (r.body.find("请只回复一个词") != std::string::npos) return "好";
    return freeAnswer;
}

std::string jsonText(std::string_view text) {
    std::string out;
    json::appendQuoted(out, text);
    return out;
}

bool sentField(const RecordedRequest& r, std::string_view name) {
    auto doc = json::parseDocument(r.body);
    return doc && doc->find(name);
}

ScriptedReply withHeaders(ScriptedReply reply, std::vector<std::pair<std::string, std::string>> headers) {
    reply.headers = std::move(headers);
    return reply;
}

// OpenAI-style chunks of the text, in two pieces, then [DONE].
ScriptedReply openAiStream(const std::string& text) {
    const std::size_t half = text.find(',') == std::string::npos ? text.size() : text.find(',') + 1;
    std::string body = "data: {\"choices\":[{\"delta\":{\"role\":\"assistant\"}}]}\n\n";
    for (const std::string& piece : {text.substr(0, half), text.substr(half)}) {
        body += "data: {\"choices\":[{\"delta\":{\"content\":" + jsonText(piece) + "}}]}\n\n";
    }
    body += "data: {\"choices\":[{\"delta\":{},\"finish_reason\":\"stop\"}],\"usage\":{\"prompt_tokens\":9,"
            "\"completion_tokens\":4}}\n\ndata: [DONE]\n\n";
    return withHeaders(ScriptedReply::json(200, body), {{"Content-Type", "text/event-stream"}});
}

ScriptedReply anthropicStream(const std::string& text) {
    std::string body =
        "event: message_start\ndata: {\"type\":\"message_start\",\"message\":{\"usage\":{\"input_tokens\":9}}}\n\n"
        "event: content_block_delta\ndata: {\"type\":\"content_block_delta\",\"index\":0,\"delta\":{\"type\":"
        "\"text_delta\",\"text\":" +
        jsonText(text) +
        "}}\n\n"
        "event: message_delta\ndata: {\"type\":\"message_delta\",\"delta\":{\"stop_reason\":\"end_turn\"}}\n\n"
        "event: message_stop\ndata: {\"type\":\"message_stop\"}\n\n";
    return withHeaders(ScriptedReply::json(200, body), {{"Content-Type", "text/event-stream; charset=utf-8"}});
}

using Fake = std::function<ScriptedReply(const RecordedRequest&)>;

// Always the same failure.
Fake failing(int status, std::string body) {
    return [status, body](const RecordedRequest&) { return ScriptedReply::json(status, body); };
}

// Kimi: any temperature but `allowed` refused in its own words.
Fake kimi(std::string allowed) {
    return [allowed](const RecordedRequest& r) {
        auto doc = json::parseDocument(r.body);
        const json::Value* t = doc ? doc->find("temperature") : nullptr;
        if (t && t->text() != allowed) {
            return ScriptedReply::json(400, R"({"error":{"message":"invalid temperature: only )" + allowed +
                                                R"( is allowed for this model","type":"invalid_request_error"}})");
        }
        return ScriptedReply::openAiText(answerFor(r));
    };
}

// DashScope QwQ: only streaming calls.
ScriptedReply streamOnly(const RecordedRequest& r) {
    if (r.body.find(R"("stream":true)") == std::string::npos) {
        return ScriptedReply::json(
            400, R"({"error":{"code":"invalid_parameter_error","param":null,"message":"This model only support )"
                 R"(stream mode, please enable the stream parameter to access the model. ","type":)"
                 R"("invalid_request_error"},"id":"chatcmpl-1","request_id":"r-1"})");
    }
    return openAiStream(answerFor(r));
}

// A local server's native API at the address pasted, its OpenAI-compatible
// endpoint beside it, and its list naming the model with its tag.
ScriptedReply nativeLocalServer(const RecordedRequest& r) {
    if (r.method == "GET" && r.target == "/v1/models")
        return ScriptedReply::json(200, R"({"object":"list","data":[{"id":"qwen3:latest","object":"model"}]})");
    if (r.target == "/v1/chat/completions") return ScriptedReply::openAiText(answerFor(r));
    if (r.method == "GET") return ScriptedReply::json(404, "404 page not found");
    const std::string line = R"({"model":"qwen3","created_at":"2026-01-01T00:00:00Z","message":{"role":"assistant",)"
                             R"("content":"好"},"done":false})";
    return withHeaders(ScriptedReply::json(200, line + "\n" + R"({"model":"qwen3","created_at":"x","done":true})" + "\n"),
                       {{"Content-Type", "application/x-ndjson"}});
}

// Anthropic's overload sent with 200 by a relay, every other call.
Fake overloadedIn200() {
    auto calls = std::make_shared<std::atomic<int>>(0);
    return [calls](const RecordedRequest& r) {
        if (++*calls % 2 == 1) {
            return ScriptedReply::json(200, R"({"type":"error","error":{"type":"overloaded_error","message":"Overloaded"}})");
        }
        return ScriptedReply::anthropicText(answerFor(r));
    };
}

struct Quirk {
    std::string name;
    Fake fake;
    // What the owner gets from both features: the answers (or empty lists),
    // or the error reply, text for text.
    std::string error = "";
    bool emptyLists = false;
    // Upstream chat calls for the station request, then for the request after it.
    std::size_t firstCalls = 1;
    std::size_t laterCalls = 1;
    // The check: its verdict, words in its message, the field of its first problem.
    bool checkOk = true;
    std::string checkSays = "";
    std::string checkField = "";
    // The address the check suggests (a path), then checked in its turn.
    std::string suggested = "";
    std::vector<std::string> logHas = {};
    std::string recordSays = "";  // in the record of the station call
    std::string provider = "openai";
    std::string path = "/v1/chat/completions";
    std::string model = "m";
};

TEST(ProviderQuirks, EachIsReadOrNamedThroughBothFeaturesAndTheCheck) {
    const std::string keyText(key);
    const Quirk quirks[] = {
        {.name = "a relay that streams though no stream was asked for",
         .fake = [](const RecordedRequest& r) { return openAiStream(answerFor(r)); }},
        {.name = "an Anthropic stream", .fake = [](const RecordedRequest& r) { return anthropicStream(answerFor(r)); },
         .provider = "anthropic", .path = "/v1/messages"},
        {.name = "a local server's native address",
         .fake = nativeLocalServer,
         .error = R"({"error":"AI 上游的回复无法使用：这是本地模型服务自己的接口，不是 OpenAI 兼容接口：请改用同一主机和端口上的 /v1/chat/completions"})",
         .checkOk = false, .checkSays = "本地模型服务自己的接口", .checkField = "apiUrl",
         .suggested = "/v1/chat/completions",
         .logHas = {"AI 上游的回复无法使用（这是本地模型服务自己的接口"},
         .recordSays = "这是本地模型服务自己的接口", .path = "/api/chat", .model = "qwen3"},
        {.name = "MiniMax's failure inside a 200, echoing the key",
         .fake = failing(200, R"({"id":"1","choices":null,"base_resp":{"status_code":2049,"status_msg":"invalid api key )" +
                                  keyText + R"("}})"),
         .error = R"({"error":"AI 上游请求失败"})", .checkOk = false, .checkSays = "API Key 被拒绝",
         .checkField = "apiKey", .logHas = {"AI 上游返回了错误: invalid api key ***"},
         .recordSays = "invalid api key ***"},
        {.name = "a reply compressed though none was asked for",
         .fake = [](const RecordedRequest&) {
             return withHeaders(ScriptedReply::json(200, std::string("\x1f\x8b\x08\x00", 4) + std::string(key)),
                                {{"Content-Type", "application/json"}, {"Content-Encoding", "gzip"}});
         },
         .error = R"({"error":"AI 上游的回复无法使用：回复被压缩过（Content-Encoding），而请求没有要求压缩"})",
         .checkOk = false, .checkSays = "回复被压缩过",
         .logHas = {"AI 上游的回复无法使用（回复被压缩过（Content-Encoding），而请求没有要求压缩）：HTTP 200，"
                    "Content-Type: application/json，开头: "},
         .recordSays = "回复被压缩过"},
        {.name = "Kimi K2 takes only temperature 1", .fake = kimi("1"), .firstCalls = 2,
         .logHas = {"AI 模型 kimi-k2.5 不接受 temperature，去掉后重试"}, .model = "kimi-k2.5"},
        {.name = "Kimi with thinking off takes only 0.6", .fake = kimi("0.6"), .firstCalls = 2,
         .logHas = {"AI 模型 kimi-k2.5 不接受 temperature，去掉后重试"}, .model = "kimi-k2.5"},
        {.name = "a relay with no channel for the model (Chinese)",
         .fake = failing(503, R"j({"error":{"message":"当前分组 default 下对于模型 kimi-k2 无可用渠道 (request id: 2026)",)j"
                              R"("type":"new_api_error","code":"model_not_found"}})"),
         .error = R"({"error":"AI 上游请求失败: HTTP 503（中转站没有可用于这个模型的渠道：请换一个模型，或在中转站检查分组）"})",
         .checkOk = false, .checkSays = "中转站没有可用于模型 kimi-k2 的渠道", .checkField = "model",
         .recordSays = "中转站没有可用于这个模型的渠道", .model = "kimi-k2"},
        {.name = "a relay with no channel for the model (English)",
         .fake = failing(503, R"({"error":{"message":"No available channels for model gpt-5 under group default",)"
                              R"("type":"one_api_error"}})"),
         .error = R"({"error":"AI 上游请求失败: HTTP 503（中转站没有可用于这个模型的渠道：请换一个模型，或在中转站检查分组）"})",
         .checkOk = false, .checkSays = "中转站没有可用于模型 gpt-5 的渠道", .checkField = "model", .model = "gpt-5"},
        {.name = "a model that takes only streaming calls", .fake = streamOnly, .firstCalls = 2,
         .logHas = {"AI 模型 qwq-plus 只接受流式调用，加上 \"stream\": true 重试"}, .model = "qwq-plus"},
        {.name = "Zhipu's spent balance",
         .fake = failing(429, R"({"error":{"code":"1113","message":"余额不足或无可用资源包，请充值。"}})"),
         .error = R"({"error":"AI 上游请求失败: HTTP 429（服务商账户余额不足或额度已用完，需要充值）"})",
         .checkOk = false, .checkSays = "余额不足", .checkField = "apiKey",
         .recordSays = "服务商账户余额不足或额度已用完，需要充值：余额不足或无可用资源包，请充值。", .model = "glm-4.5"},
        {.name = "MiniMax's spent balance",
         .fake = failing(500, R"({"type":"error","error":{"type":"insufficient_balance_error",)"
                              R"j("message":"insufficient balance (1008)","http_code":"500"}})j"),
         .error = R"({"error":"AI 上游请求失败: HTTP 500（服务商账户余额不足或额度已用完，需要充值）"})",
         .checkOk = false, .checkSays = "余额不足", .checkField = "apiKey"},
        {.name = "MiniMax's spent balance inside a 200",
         .fake = failing(200, R"({"choices":null,"base_resp":{"status_code":1008,"status_msg":"insufficient balance"}})"),
         .error = R"({"error":"AI 上游请求失败（服务商账户余额不足或额度已用完，需要充值）"})", .checkOk = false,
         .checkSays = "余额不足", .checkField = "apiKey"},
        {.name = "DeepSeek's spent balance",
         .fake = failing(402, R"({"error":{"message":"Insufficient Balance","type":"unknown_error","param":null,"code":"invalid_request_error"}})"),
         .error = R"({"error":"AI 上游请求失败: HTTP 402（服务商账户余额不足或额度已用完，需要充值）"})",
         .checkOk = false, .checkSays = "余额不足", .checkField = "apiKey", .model = "deepseek-chat"},
        {.name = "Anthropic's credit too low",
         .fake = failing(400, R"({"type":"error","error":{"type":"invalid_request_error","message":"Your credit balance )"
                              R"(is too low to access the Anthropic API. Please go to Plans & Billing to upgrade or )"
                              R"(purchase credits."}})"),
         .error = R"({"error":"AI 上游请求失败: HTTP 400（服务商账户余额不足或额度已用完，需要充值）"})",
         .checkOk = false, .checkSays = "余额不足", .checkField = "apiKey", .provider = "anthropic",
         .path = "/v1/messages"},
        {.name = "SiliconFlow's spent balance",
         .fake = failing(403, R"({"code":30001,"message":"Sorry, your account balance is insufficient","data":null})"),
         .error = R"({"error":"AI 上游请求失败: HTTP 403（服务商账户余额不足或额度已用完，需要充值）"})",
         .checkOk = false, .checkSays = "余额不足", .checkField = "apiKey"},
        {.name = "Anthropic's overload sent with 200", .fake = overloadedIn200(), .firstCalls = 2, .laterCalls = 2,
         .logHas = {"AI 上游暂时不可用（HTTP 529），1000 毫秒后重试一次"}, .provider = "anthropic",
         .path = "/v1/messages"},
        {.name = "harmony channels in the content",
         .fake = [](const RecordedRequest& r) {
             return ScriptedReply::openAiText(
                 "<|channel|>analysis<|message|>先想想：[\"孙燕姿\"]，或者 [{\"title\":\"遇见\",\"artist\":\"孙燕姿\"}]"
                 "<|end|><|start|>assistant<|channel|>final<|message|>" +
                 answerFor(r) + "<|return|>");
         },
         .model = "gpt-oss-20b"},
        {.name = "an array in typographic quotes",
         .fake = [](const RecordedRequest& r) {
             std::string text = answerFor(r);
             std::string curly;
             bool open = true;
             for (char c : text) {
                 if (c != '"') {
                     curly.push_back(c);
                     continue;
                 }
                 curly += open ? "“" : "”";
                 open = !open;
             }
             return ScriptedReply::openAiText(curly);
         }},
        {.name = "a wait until the year 9999",
         .fake = [](const RecordedRequest&) {
             return withHeaders(ScriptedReply::json(503, R"({"error":{"message":"busy"}})"),
                                {{"Retry-After", "Fri, 31 Dec 9999 23:59:59 GMT"}});
         },
         .error = R"({"error":"AI 上游请求失败: HTTP 503"})", .checkOk = false, .checkSays = "服务商出错（HTTP 503）",
         .logHas = {"AI 上游暂时不可用（HTTP 503），要等 86400000 毫秒，剩余时间不够，不再重试"}},
        {.name = "an answer that is simply empty",
         .fake = [](const RecordedRequest&) { return ScriptedReply::openAiText(""); }, .emptyLists = true,
         .checkOk = false, .checkSays = "模型 m 没有给出回答。", .checkField = "model",
         .logHas = {"AI 模型 m 没有给出回答：回复里没有内容"}, .recordSays = "模型没有给出回答"},
    };
    for (const Quirk& q : quirks) {
        SCOPED_TRACE(q.name);
        FakeModelServer model;
        model.setHandler([&q](const RecordedRequest& r) {
            if (r.method == "GET" && q.path != "/api/chat")
                return ScriptedReply::json(200, R"({"object":"list","data":[{"id":")" + q.model + R"("}]})");
            return q.fake(r);
        });
        Service svc(aiEnv(model, {{"AI_API_URL", model.url(q.path)},
                                  {"AI_API_KEY", keyText},
                                  {"AI_MODEL", q.model},
                                  {"AI_PROVIDER", q.provider},
                                  {"AI_TIMEOUT_MS", "20000"}}));
        ASSERT_TRUE(svc.started()) << svc.log();
        const auto chatCalls = [&] {
            std::size_t n = 0;
            for (const RecordedRequest& r : model.requests()) n += r.method == "POST" ? 1 : 0;
            return n;
        };

        const HttpReply station = postJson(svc, artistsPath, stationBody);
        EXPECT_EQ(chatCalls(), q.firstCalls) << svc.log();
        const HttpReply free = postJson(svc, recommendationsPath, freeBody);
        EXPECT_EQ(chatCalls(), q.firstCalls + q.laterCalls) << "what was learned is used at once" << svc.log();
        if (!q.error.empty()) {
            EXPECT_EQ(station.status, 502) << station.body;
            EXPECT_EQ(station.body, q.error);
            EXPECT_EQ(free.status, 502) << free.body;
            EXPECT_EQ(free.body, q.error);
        } else {
            EXPECT_EQ(station.status, 200) << station.body << svc.log();
            EXPECT_EQ(station.body, q.emptyLists ? R"({"artists":[]})" : stationReply) << svc.log();
            EXPECT_EQ(free.status, 200) << free.body;
            EXPECT_EQ(free.body, q.emptyLists ? R"({"recommendations":[]})" : freeReply) << svc.log();
        }
        // The first body a provider sees is the one every model is first asked with.
        const std::string first = model.requests().front().method == "POST" ? model.requests().front().body
                                                                             : model.requests().at(1).body;
        EXPECT_TRUE(first.starts_with(R"({"max_tokens":500,"messages":[{"content":")")) << first;
        EXPECT_TRUE(first.ends_with(q.provider == "anthropic" ? R"("model":")" + q.model + "\"}"
                                                              : R"("model":")" + q.model + R"(","temperature":0.7})"))
            << first;

        auto check = [&](const std::string& url) {
            return postJson(svc, "/api/config/test-ai",
                            R"({"provider":")" + q.provider + R"(","apiUrl":")" + url + R"(","apiKey":")" + keyText +
                                R"(","model":")" + q.model + R"("})");
        };
        const HttpReply checked = check(model.url(q.path));
        EXPECT_EQ(field(checked, "ok"), q.checkOk ? "true" : "false") << checked.body;
        EXPECT_NE(field(checked, "message").find(q.checkSays), std::string::npos) << checked.body;
        if (q.checkOk) {
            EXPECT_EQ(field(checked, "message").find("不在服务商的模型列表里"), std::string::npos) << checked.body;
        }
        if (!q.checkField.empty()) {
            const json::Value problems = member(parseReply(checked), {"problems"});
            ASSERT_FALSE(problems.items().empty()) << checked.body;
            EXPECT_EQ(problems.items().front().find("field")->text(), q.checkField) << checked.body;
        }
        if (!q.suggested.empty()) {
            EXPECT_EQ(field(checked, "suggestedApiUrl"), model.url(q.suggested)) << checked.body;
            const HttpReply again = check(model.url(q.suggested));
            EXPECT_EQ(field(again, "ok"), "true") << again.body;
            EXPECT_EQ(field(again, "message").find("不在服务商的模型列表里"), std::string::npos) << again.body;
        }

        // What the record says of the station call (the oldest of the three).
        const HttpReply activity = get(svc.port(), "/api/ai/activity");
        const json::Value calls = member(parseReply(activity), {"calls"});
        ASSERT_GE(calls.items().size(), 3u) << activity.body;
        const json::Value& stationCall = calls.items().at(calls.items().size() - 1);
        EXPECT_EQ(stationCall.find("upstreamCalls")->text(), std::to_string(q.firstCalls));
        if (!q.recordSays.empty()) {
            EXPECT_NE(stationCall.find("message")->text().find(q.recordSays), std::string::npos) << activity.body;
            EXPECT_EQ(stationCall.find("outcome")->text(), q.error.empty() ? "bad_reply"
                                                           : q.error.find("无法使用") != std::string::npos ? "bad_reply"
                                                                                                           : "upstream_error");
        }

        for (const HttpReply* r : {&station, &free, &checked, &activity})
            EXPECT_EQ(r->body.find(key), std::string::npos) << r->body;
        const std::string log = svc.log();
        EXPECT_EQ(log.find(key), std::string::npos) << log;
        for (const std::string& line : q.logHas) EXPECT_NE(log.find("[melvo] " + line), std::string::npos) << log;
        for (const RecordedRequest& r : model.requests()) {
            EXPECT_FALSE(sentField(r, "max_tokens") && sentField(r, "max_completion_tokens")) << r.body;
        }
    }
}

// Usage a provider reports as the largest count there is, twice: the day's
// totals saturate instead of turning negative.
TEST(ProviderQuirks, HugeTokenCountsNeverWrapTheDaysTotals) {
    FakeModelServer model;
    const std::string most = std::to_string(std::numeric_limits<std::int64_t>::max());
    model.setDefault(ScriptedReply::json(
        200, R"({"choices":[{"message":{"content":"[\"林俊杰\"]"},"finish_reason":"stop"}],"usage":{"prompt_tokens":)" +
                 most + R"(,"completion_tokens":)" + most + "}}"));
    Service svc(aiEnv(model));
    ASSERT_TRUE(svc.started()) << svc.log();
    for (int i = 0; i < 2; ++i) ASSERT_EQ(postJson(svc, artistsPath, stationBody).status, 200);
    const json::Value activity = parseReply(get(svc.port(), "/api/ai/activity"));
    EXPECT_EQ(member(activity, {"today", "inputTokens"}).text(), most);
    EXPECT_EQ(member(activity, {"today", "outputTokens"}).text(), most);
    EXPECT_EQ(member(activity, {"hours"}).items().back().find("tokens")->text(), most);
}

// A Qwen3 server that wants "enable_thinking": false from one key and
// refuses the field from another.
TEST(ProviderQuirks, AnAdaptationStaysWithTheKeyThatLearnedIt) {
    FakeModelServer model;
    model.setHandler([](const RecordedRequest& r) {
        if (r.method == "GET") return ScriptedReply::json(200, R"({"object":"list","data":[{"id":"qwen3"}]})");
        const bool thinkingOff = r.body.find(R"("enable_thinking":false)") != std::string::npos;
        if (r.header("Authorization") == "Bearer visitor-key-123" && !thinkingOff) {
            return ScriptedReply::json(
                400, R"({"error":{"message":"parameter.enable_thinking must be set to false for non-streaming calls"}})");
        }
        if (r.header("Authorization") == "Bearer owner-key-456" && thinkingOff) {
            return ScriptedReply::json(400, R"({"error":{"message":"Unrecognized request argument supplied: enable_thinking"}})");
        }
        return ScriptedReply::openAiText(answerFor(r));
    });
    Service svc(aiEnv(model, {{"AI_API_KEY", "owner-key-456"}, {"AI_MODEL", "qwen3"}}));
    ASSERT_TRUE(svc.started()) << svc.log();

    // Another platform user's check with their own key against the owner's
    // address and model learns "enable_thinking" for that key alone.
    const HttpReply visitor =
        postJson(svc, "/api/config/test-ai",
                 R"({"provider":"openai","apiUrl":")" + model.url() + R"(","apiKey":"visitor-key-123","model":"qwen3"})");
    EXPECT_EQ(field(visitor, "ok"), "true") << visitor.body;
    const std::size_t afterVisitor = model.requestCount();

    const HttpReply owner = postJson(svc, artistsPath, stationBody);
    EXPECT_EQ(owner.status, 200) << owner.body << svc.log();
    EXPECT_EQ(owner.body, stationReply);
    ASSERT_EQ(model.requestCount(), afterVisitor + 1) << "the owner's call goes right the first time";
    EXPECT_EQ(model.requests().back().body.find("enable_thinking"), std::string::npos);
    EXPECT_EQ(svc.log().find("visitor-key-123"), std::string::npos);
    EXPECT_EQ(svc.log().find("owner-key-456"), std::string::npos);
}

// A learned adaptation the upstream later refuses is dropped and the call
// sent once more without it; the next call goes without it at once.
TEST(ProviderQuirks, AnAdaptationTheUpstreamNowRefusesIsDropped) {
    FakeModelServer model;
    auto wantsThinkingOff = std::make_shared<std::atomic<bool>>(true);
    model.setHandler([wantsThinkingOff](const RecordedRequest& r) {
        const bool thinkingOff = r.body.find(R"("enable_thinking":false)") != std::string::npos;
        if (*wantsThinkingOff && !thinkingOff) {
            return ScriptedReply::json(
                400, R"({"error":{"message":"parameter.enable_thinking must be set to false for non-streaming calls"}})");
        }
        if (!*wantsThinkingOff && thinkingOff) {
            return ScriptedReply::json(
                400, R"({"error":{"message":"Unrecognized request argument supplied: enable_thinking","param":"enable_thinking"}})");
        }
        return ScriptedReply::openAiText(answerFor(r));
    });
    Service svc(aiEnv(model, {{"AI_MODEL", "qwen3"}}));
    ASSERT_TRUE(svc.started()) << svc.log();

    EXPECT_EQ(postJson(svc, artistsPath, stationBody).body, stationReply);
    EXPECT_EQ(model.requestCount(), 2u);
    // The upstream is updated and now refuses the field it wanted.
    *wantsThinkingOff = false;
    EXPECT_EQ(postJson(svc, artistsPath, stationBody).body, stationReply) << svc.log();
    EXPECT_EQ(model.requestCount(), 4u) << "refused once, then sent without it";
    EXPECT_EQ(postJson(svc, artistsPath, stationBody).body, stationReply);
    EXPECT_EQ(model.requestCount(), 5u) << "the dropped adaptation stays dropped";
    EXPECT_EQ(model.requests().back().body.find("enable_thinking"), std::string::npos);
    EXPECT_TRUE(svc.waitForLog("[melvo] AI 模型 qwen3 现在拒绝 enable_thinking，去掉这项调整后重试")) << svc.log();
}

}  // namespace
}  // namespace melvo::testing
