#include "chat_api/model_client.hpp"

#include <gtest/gtest.h>

#include <boost/asio/io_context.hpp>
#include <algorithm>
#include <map>
#include <thread>

#include "core/text.hpp"
#include "support/fake_model_server.hpp"
#include "support/run_awaitable.hpp"

namespace melvo {
namespace {

// The wire form a case names by its flag.
const WireFormat& formOf(bool anthropic) {
    return wireFormatFor(anthropic ? Provider::anthropic : Provider::openAi);
}

using namespace std::chrono_literals;
using testing::FakeModelServer;
using testing::runAwaitable;
using testing::ScriptedReply;
using Kind = ScriptedReply::Kind;
using Clock = std::chrono::steady_clock;

AiSettings settings(std::string provider, std::string url, std::string key = "sk-test", std::string model = "m-1") {
    AiSettings s;
    s.enabled = true;
    s.provider = parseProvider(provider);
    s.apiUrl = std::move(url);
    s.apiKey = std::move(key);
    s.model = std::move(model);
    return s;
}

// ---- settings ----

TEST(NormalizeAiConfig, ProviderUrlAndCompleteness) {
    struct Case {
        std::string provider, url, key, model;
        int status;  // 0: accepted
        std::string wantProvider, wantUrl;
    };
    const std::string h = "https://api.example.com";
    const Case cases[] = {
        {"anthropic", h + "/v1/messages", "k", "m", 0, "anthropic", h + "/v1/messages"},
        {"Anthropic", h + "/v1", "k", "m", 0, "openai", h + "/v1"},
        {"ANTHROPIC", h + "/v1", "k", "m", 0, "openai", h + "/v1"},
        // The word is read as every entry point reads it: trimmed.
        {"anthropic ", h + "/v1", "k", "m", 0, "anthropic", h + "/v1"},
        {"", h + "/v1", "k", "m", 0, "openai", h + "/v1"},
        {"gemini", h + "/v1", "k", "m", 0, "openai", h + "/v1"},
        // Scheme lower-cased, host and the rest left as written.
        {"openai", "HTTPS://Api.Example.COM/V1/Chat", "k", "m", 0, "openai", "https://Api.Example.COM/V1/Chat"},
        {"openai", "HtTp://h:8080/x", "k", "m", 0, "openai", "http://h:8080/x"},
        // What may not stand raw is percent-encoded; escapes already made stay.
        {"openai", "https://h/a b/c?q=1 2#f g", "k", "m", 0, "openai", "https://h/a%20b/c?q=1%202#f%20g"},
        {"openai", "https://h/路径", "k", "m", 0, "openai", "https://h/%E8%B7%AF%E5%BE%84"},
        {"openai", "https://h/a%2Fb?x=%20&y=[1]", "k", "m", 0, "openai", "https://h/a%2Fb?x=%20&y=%5B1%5D"},
        {"openai", "https://h/\"q\"<>", "k", "m", 0, "openai", "https://h/%22q%22%3C%3E"},
        {"openai", "http://[::1]:8080/v1", "k", "m", 0, "openai", "http://[::1]:8080/v1"},
        {"openai", "https://h", "k", "m", 0, "openai", "https://h"},
        {"openai", "https://h?x", "k", "m", 0, "openai", "https://h?x"},
        // Rejected URLs: 500, and before the completeness check.
        {"openai", "ftp://h/x", "k", "m", 500, "", ""},
        {"openai", "api.example.com/v1", "k", "m", 500, "", ""},
        {"openai", "//api.example.com/v1", "k", "m", 500, "", ""},
        {"openai", "https://user:pw@h/v1", "k", "m", 500, "", ""},
        {"openai", "https://user@h/v1", "k", "m", 500, "", ""},
        {"openai", "https://@h/v1", "k", "m", 500, "", ""},
        {"openai", "https:///v1", "k", "m", 500, "", ""},
        {"openai", "https://", "k", "m", 500, "", ""},
        {"openai", "https://h:port/v1", "k", "m", 500, "", ""},
        {"openai", "https://h:80x/v1", "k", "m", 500, "", ""},
        {"openai", "https://h/%zz", "k", "m", 500, "", ""},
        {"openai", "https://h/a\nb", "k", "m", 500, "", ""},
        {"openai", "https://h /v1", "k", "m", 500, "", ""},
        {"openai", "mailto:a@b.c", "k", "m", 500, "", ""},
        {"openai", "", "k", "m", 500, "", ""},
        {"openai", "", "", "", 500, "", ""},
        {"openai", "ftp://h", "", "m", 500, "", ""},
        // Then the key and the model.
        {"openai", h + "/v1", "", "m", 503, "", ""},
        {"openai", h + "/v1", "k", "", 503, "", ""},
        {"anthropic", h + "/v1", "", "", 503, "", ""},
        // A model on this machine or the home network may go without a key.
        {"openai", "http://192.168.1.20:11434/v1/chat/completions", "", "m", 0, "openai",
         "http://192.168.1.20:11434/v1/chat/completions"},
        {"anthropic", "http://ollama:11434/v1/messages", "", "m", 0, "anthropic", "http://ollama:11434/v1/messages"},
        {"openai", "http://127.0.0.1:1234/v1/chat/completions", "", "", 503, "", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.provider + " | " + c.url + " | " + c.key + " | " + c.model);
        auto n = normalizeAiConfig(settings(c.provider, c.url, c.key, c.model));
        if (c.status == 0) {
            ASSERT_TRUE(n.ok()) << n.error().msg;
            EXPECT_EQ(providerName(n->provider), c.wantProvider);
            EXPECT_EQ(n->apiUrl, c.wantUrl);
            EXPECT_EQ(n->apiKey, c.key);
            EXPECT_EQ(n->model, c.model);
            EXPECT_TRUE(n->enabled);
        } else {
            ASSERT_FALSE(n.ok());
            EXPECT_EQ(n.error().status, c.status);
            EXPECT_EQ(n.error().msg, c.status == 500 ? "AI API 地址无效" : "AI 服务端配置不完整");
        }
    }
}

TEST(UpstreamErr, FormatsTheStatusIntoTheMessage) {
    UpstreamError e = upstreamErr(502, "AI 上游请求失败: HTTP %d", 429);
    EXPECT_EQ(e.status, 502);
    EXPECT_EQ(e.msg, "AI 上游请求失败: HTTP 429");
    EXPECT_EQ(formatText("%v", {FormatArg(e)}), "AI 上游请求失败: HTTP 429");
    EXPECT_EQ(upstreamErr(504, "AI 上游请求超时").msg, "AI 上游请求超时");
}

// ---- the request ----

// Markup characters, quotes, a line separator, a backslash, Chinese text and
// a byte that is not UTF-8.
const std::string trickyPrompt = "推荐<b>&</b> \"歌\"\xE2\x80\xA8 end\\ \xFF.";
const std::string trickyPromptJson =
    R"("推荐\u003cb\u003e\u0026\u003c/b\u003e \"歌\"\u2028 end\\ \ufffd.")";

TEST(BuildUpstreamRequest, BodiesAndHeadersOfBothForms) {
    CallContext ctx{Clock::now() + 3s, makeCancelToken()};
    struct Case {
        std::string provider;
        std::string body;
        std::vector<std::pair<std::string, std::string>> headers;
        std::string key = "sk-test";
    };
    const std::string openAiBody = R"({"max_tokens":500,"messages":[{"content":)" + trickyPromptJson +
                                   R"(,"role":"user"}],"model":"m-1","temperature":0.7})";
    const std::string anthropicBody =
        R"({"max_tokens":500,"messages":[{"content":)" + trickyPromptJson + R"(,"role":"user"}],"model":"m-1"})";
    const Case cases[] = {
        {"openai", openAiBody, {{"Content-Type", "application/json"}, {"Authorization", "Bearer sk-test"}}},
        {"anthropic", anthropicBody,
         {{"Content-Type", "application/json"}, {"x-api-key", "sk-test"}, {"anthropic-version", "2023-06-01"}}},
        // A keyless local model: no key header at all.
        {"openai", openAiBody, {{"Content-Type", "application/json"}}, ""},
        {"anthropic", anthropicBody, {{"Content-Type", "application/json"}, {"anthropic-version", "2023-06-01"}}, ""},
    };
    for (const auto& c : cases) {
        AiSettings in = settings(c.provider, "http://h/v1");
        in.apiKey = c.key;
        auto norm = normalizeAiConfig(in);
        ASSERT_TRUE(norm.ok());
        auto built = buildUpstreamRequest(ctx, trickyPrompt, *norm);
        ASSERT_TRUE(built.ok()) << c.provider;
        EXPECT_EQ(built->method, "POST");
        EXPECT_EQ(built->url, "http://h/v1");
        EXPECT_EQ(built->body, c.body) << c.provider;
        EXPECT_EQ(built->headers, c.headers) << c.provider;
        EXPECT_EQ(built->maxBody, 2097152u);
        EXPECT_EQ(built->deadline, ctx.deadline);
        EXPECT_EQ(built->cancel, ctx.cancel);
    }
}

TEST(UsesApiKeyHeader, OnlyDeploymentAddresses) {
    const std::pair<std::string, bool> cases[] = {
        {"https://r.openai.azure.com/openai/deployments/gpt4o/chat/completions?api-version=2024-10-21", true},
        {"https://r.openai.azure.com/openai/deployments/gpt4o/chat/completions", true},
        {"https://gw.example/chat/completions?api-version=2024-10-21", true},
        {"https://r.openai.azure.com/openai/v1/chat/completions", false},
        {"https://r.openai.azure.com/openai/v1/chat/completions?api-version=preview", false},
        {"https://api.example.com/v1/chat/completions", false},
        {"https://api.example.com/v1/chat/completions?key=api-version", false},
    };
    for (const auto& [url, want] : cases) {
        EXPECT_EQ(usesApiKeyHeader(url), want) << url;
        AiSettings s;
        s.apiUrl = url;
        s.apiKey = "k";
        ClientRequest r;
        addAuthHeaders(r, s);
        ASSERT_EQ(r.headers.size(), 1u);
        EXPECT_EQ(r.headers.front().first, want ? "api-key" : "Authorization") << url;
    }
}

// ---- the reply ----

TEST(ExtractContent, TakesTheFirstTextOrNothing) {
    struct Case {
        std::string body;
        bool anthropic;
        std::string want;
    };
    const Case cases[] = {
        {R"({"choices":[{"message":{"role":"assistant","content":"你好"}}]})", false, "你好"},
        {R"({"CHOICES":[{"Message":{"CONTENT":"hi"}}]})", false, "hi"},
        {" \r\n\t{\"choices\":[{\"message\":{\"content\":\"hi\"}}]}\n ", false, "hi"},
        {R"({"choices":[{"message":{"content":"one"}},{"message":{"content":"two"}}]})", false, "one"},
        {R"({"choices":[{"message":{"content":""}},{"message":{"content":"two"}}]})", false, ""},
        {R"({"choices":[{"message":{"content":null}}]})", false, ""},
        {R"({"choices":[{"message":null}]})", false, ""},
        {R"({"choices":[{}]})", false, ""},
        {R"({"choices":[]})", false, ""},
        {R"({"choices":null})", false, ""},
        {R"({"id":"x"})", false, ""},
        {R"({"usage":{"n":[1,2]},"choices":[{"message":{"content":"hi"}}],"extra":true})", false, "hi"},
        {R"({"choices":[{"message":{"content":5}}]})", false, ""},
        {R"({"choices":[{"message":{"content":"a"}},{"message":{"content":5}}]})", false, ""},
        {R"({"choices":{"message":{"content":"hi"}}})", false, ""},
        {R"({"choices":[{"message":{"content":"hi"}}]} {})", false, ""},
        {R"({"choices":[{"message":{"content":"hi"}}]}x)", false, ""},
        {R"({"choices":[{"message":{"content":"hi"})", false, ""},
        {R"(["hi"])", false, ""},
        {"not json", false, ""},
        {"", false, ""},
        {"{\"choices\":[{\"message\":{\"content\":\"a\xFF\"}}]}", false, "a\xEF\xBF\xBD"},
        {R"({"content":[{"type":"text","text":"你好"}]})", true, "你好"},
        {R"({"Content":[{"TEXT":"hi"},{"text":"later"}]})", true, "hi"},
        // The answer is the first text block: thinking or tool blocks may come first.
        {R"({"content":[{"type":"tool_use","id":"t"},{"type":"text","text":"later"}]})", true, "later"},
        {R"({"content":[{"type":"thinking","thinking":"hmm [x]"},{"type":"text","text":"答"}]})", true, "答"},
        {R"({"content":[]})", true, ""},
        {R"({"content":"hi"})", true, ""},
        {R"({"content":[{"text":["hi"]}]})", true, ""},
        {R"({"choices":[{"message":{"content":"hi"}}]})", true, ""},
        {R"({"content":[{"text":"hi"}]})", false, ""},
        // Content as parts: text parts joined, thinking parts skipped.
        {R"({"choices":[{"message":{"content":[{"type":"thinking","thinking":[{"type":"text","text":"[\"x\"]"}]},{"type":"text","text":"[\"a\","},{"type":"text","text":" \"b\"]"}]}}]})",
         false, R"(["a", "b"])"},
        {R"({"choices":[{"message":{"content":[]}}]})", false, ""},
        // The whole answer in the reasoning, when the content is blank and
        // the stop was not for length.
        {R"({"choices":[{"message":{"content":"","reasoning_content":"[\"a\"]"},"finish_reason":"stop"}]})", false,
         R"(["a"])"},
        {R"({"choices":[{"message":{"content":null,"reasoning":"[\"b\"]"},"finish_reason":"stop"}]})", false, R"(["b"])"},
        {R"({"choices":[{"message":{"content":"","reasoning":"[\"b\"]"},"finish_reason":"length"}]})", false, ""},
        {R"({"choices":[{"message":{"content":"[\"c\"]","reasoning":"[\"b\"]"},"finish_reason":"stop"}]})", false,
         R"(["c"])"},
    };
    for (const auto& c : cases) EXPECT_EQ(extractContent(c.body, formOf(c.anthropic)), c.want) << c.body;
}

// ---- whole calls against the fake model API ----

// One rule for the caller and the record: a send that failed once the
// caller had ended is a time-out; a client that never started is not.
TEST(TransportEnd, TheCallersEndMakesAFailedSendATimeOut) {
    using Outcome = ClientReply::Outcome;
    struct Case {
        Outcome outcome;
        TransportFailure failure;
        bool callerEnded;
        TransportEnd want;
    };
    const Case cases[] = {
        {Outcome::ok, TransportFailure::none, true, TransportEnd::replied},
        {Outcome::timedOut, TransportFailure::timedOut, false, TransportEnd::timedOut},
        {Outcome::readFailed, TransportFailure::other, true, TransportEnd::readFailed},
        {Outcome::sendFailed, TransportFailure::refused, false, TransportEnd::sendFailed},
        {Outcome::sendFailed, TransportFailure::refused, true, TransportEnd::timedOut},
        {Outcome::sendFailed, TransportFailure::clientUnavailable, true, TransportEnd::clientUnavailable},
    };
    for (const Case& c : cases) {
        ClientReply reply;
        reply.outcome = c.outcome;
        reply.failure = c.failure;
        EXPECT_EQ(transportEnd(reply, c.callerEnded), c.want) << static_cast<int>(c.outcome) << c.callerEnded;
    }
}

// A call's answer text, or its error.
using ModelResult = Result<std::string, UpstreamError>;

class CallModelTest : public ::testing::Test {
protected:
    ModelResult call(const AiSettings& s, std::string_view prompt = "推荐几首歌", CallContext ctx = {}) {
        auto done = runAwaitable(ioc, callModel(ctx, api, prompt, s));
        if (!done) return UpstreamError{};
        if (!done->answer) return done->answer.error();
        return done->answer->text;
    }
    CallContext within(std::chrono::milliseconds d) { return CallContext{Clock::now() + d, makeCancelToken()}; }

    std::map<std::string, std::string, std::less<>> env;
    FakeModelServer fake;
    boost::asio::io_context ioc;
    ModelApi api{std::make_shared<HttpClient>(ioc.get_executor(), 5s, [this](std::string_view name) {
        auto it = env.find(name);
        return it == env.end() ? std::string() : it->second;
    })};
};

// Header names that the request carries; only the form's own and the
// client's standard ones may be there.
std::vector<std::string> headerNames(const testing::RecordedRequest& r) {
    std::vector<std::string> names;
    for (const auto& [n, v] : r.headers) names.push_back(asciiLower(n));
    std::sort(names.begin(), names.end());
    return names;
}

TEST_F(CallModelTest, SendsEachProvidersForm) {
    using Headers = std::vector<std::pair<std::string, std::string>>;
    struct Case {
        std::string provider;
        std::string path;
        ScriptedReply reply;
        std::string text;
        std::string body;
        Headers headers;  // values checked
        std::vector<std::string> names;  // every header name sent
    };
    const Case cases[] = {
        {"openai", "/v1/chat/completions", ScriptedReply::openAiText("推荐：晴天"), "推荐：晴天",
         R"({"max_tokens":500,"messages":[{"content":)" + trickyPromptJson +
             R"(,"role":"user"}],"model":"m-1","temperature":0.7})",
         {{"Content-Type", "application/json"}, {"Authorization", "Bearer sk-test"}},
         {"accept", "authorization", "content-length", "content-type", "host"}},
        {"anthropic", "/v1/messages", ScriptedReply::anthropicText("稻香"), "稻香",
         R"({"max_tokens":500,"messages":[{"content":)" + trickyPromptJson + R"(,"role":"user"}],"model":"m-1"})",
         {{"x-api-key", "sk-test"}, {"anthropic-version", "2023-06-01"}},
         {"accept", "anthropic-version", "content-length", "content-type", "host", "x-api-key"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.provider);
        const std::size_t before = fake.requestCount();
        fake.enqueue(c.reply);
        ModelResult r = call(settings(c.provider, fake.url(c.path)), trickyPrompt);
        ASSERT_TRUE(r.ok()) << r.error().msg;
        EXPECT_EQ(*r, c.text);

        auto seen = fake.requests();
        ASSERT_EQ(seen.size(), before + 1);
        const auto& sent = seen.back();
        EXPECT_EQ(sent.method, "POST");
        EXPECT_EQ(sent.target, c.path);
        EXPECT_EQ(sent.body, c.body);
        for (const auto& [name, value] : c.headers) EXPECT_EQ(sent.header(name), value) << name;
        EXPECT_EQ(sent.header("Content-Length"), std::to_string(sent.body.size()));
        EXPECT_EQ(headerNames(sent), c.names);
    }
}

TEST_F(CallModelTest, GoesToTheNormalisedUrl) {
    fake.enqueue(ScriptedReply::openAiText("ok"));
    std::string url = "HTTP://127.0.0.1:" + std::to_string(fake.port()) + "/v1/chat completions?x=a b";
    ModelResult r = call(settings("openai", url));
    ASSERT_TRUE(r.ok()) << r.error().msg;
    EXPECT_EQ(fake.requests().at(0).target, "/v1/chat%20completions?x=a%20b");
}

TEST_F(CallModelTest, FollowsA307WithTheSamePost) {
    fake.enqueue(ScriptedReply::redirect(307, "/v2/chat/completions"));
    fake.enqueue(ScriptedReply::openAiText("moved"));
    ModelResult r = call(settings("openai", fake.url()));
    ASSERT_TRUE(r.ok()) << r.error().msg;
    EXPECT_EQ(*r, "moved");
    auto seen = fake.requests();
    ASSERT_EQ(seen.size(), 2u);
    EXPECT_EQ(seen[1].method, "POST");
    EXPECT_EQ(seen[1].target, "/v2/chat/completions");
    EXPECT_EQ(seen[1].body, seen[0].body);
}

TEST_F(CallModelTest, GoesThroughTheProxyForOtherHosts) {
    env["HTTP_PROXY"] = "http://127.0.0.1:" + std::to_string(fake.port());
    fake.enqueue(ScriptedReply::openAiText("via proxy"));
    ModelResult r = call(settings("openai", "http://model.example/v1/chat/completions"));
    ASSERT_TRUE(r.ok()) << r.error().msg;
    EXPECT_EQ(*r, "via proxy");
    auto seen = fake.requests();
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].target, "http://model.example/v1/chat/completions");
    EXPECT_EQ(seen[0].header("Authorization"), "Bearer sk-test");
}

// The request is prepared once per settings: a change of address, key,
// model or proxy variables is what the very next call sends.
TEST_F(CallModelTest, ASettingsChangeIsSentOnTheNextCall) {
    FakeModelServer other;
    struct Step {
        std::string url;
        std::string key;
        std::string model;
        std::string proxy;  // HTTP_PROXY
        FakeModelServer* arrives;
        std::string target;  // as it arrives
    };
    const std::string remote = "http://model.example/v1/chat/completions";
    const Step steps[] = {
        {fake.url("/v1/chat/completions"), "sk-1", "m-1", "", &fake, "/v1/chat/completions"},
        {other.url("/v1/chat/completions"), "sk-1", "m-1", "", &other, "/v1/chat/completions"},
        {other.url("/v1/chat/completions"), "sk-2", "m-1", "", &other, "/v1/chat/completions"},
        {other.url("/v1/chat/completions"), "sk-2", "m-2", "", &other, "/v1/chat/completions"},
        {remote, "sk-2", "m-2", other.url(""), &other, remote},
        {remote, "sk-2", "m-2", fake.url(""), &fake, remote},
        {fake.url("/v1/chat/completions"), "sk-1", "m-1", fake.url(""), &fake, "/v1/chat/completions"},
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(step.url + " " + step.key + " " + step.model + " via " + step.proxy);
        env["HTTP_PROXY"] = step.proxy;
        const std::size_t before = step.arrives->requestCount();
        step.arrives->enqueue(ScriptedReply::openAiText("ok"));
        ModelResult r = call(settings("openai", step.url, step.key, step.model));
        ASSERT_TRUE(r.ok()) << r.error().msg;
        auto seen = step.arrives->requests();
        ASSERT_EQ(seen.size(), before + 1);
        EXPECT_EQ(seen.back().target, step.target);
        EXPECT_EQ(seen.back().header("Authorization"), "Bearer " + step.key);
        EXPECT_NE(seen.back().body.find(R"("model":")" + step.model + "\""), std::string::npos) << seen.back().body;
    }
}

// A 2xx in which no answer can be found is a failure the owner hears of; an
// answer that is simply empty stays an empty text, but the log says so.
TEST_F(CallModelTest, TwoHundredRepliesWithoutAnAnswer) {
    const std::string big = R"({"choices":[{"message":{"content":")" + std::string(2200000, 'x') + R"("}}]})";
    struct Case {
        const char* name;
        std::string provider;
        ScriptedReply reply;
        std::string msg;  // empty: an empty text
        std::string log;
    };
    auto gzipped = ScriptedReply::json(200, std::string("\x1f\x8b\x08\x00sk-test", 12));
    gzipped.headers = {{"Content-Encoding", "gzip"}};
    auto stream = ScriptedReply::json(200, "data: {\"choices\":[{\"delta\":{\"content\":\"流\"}}]}\n\ndata: [DONE]\n\n");
    stream.headers = {{"Content-Type", "text/event-stream"}};
    auto oddStream = ScriptedReply::json(200, "data: hello\n\n");
    oddStream.headers = {{"Content-Type", "text/event-stream; charset=utf-8"}};
    const Case cases[] = {
        {"not json", "openai", ScriptedReply::json(200, "not json sk-test"), "AI 上游的回复无法使用：回复不是 JSON",
         "[melvo] AI 上游的回复无法使用（回复不是 JSON）：HTTP 200，Content-Type: application/json，开头: not json ***\n"},
        {"cut at 2 MiB", "openai", ScriptedReply::json(200, big), "AI 上游的回复无法使用：回复不是 JSON", ""},
        {"content of another type", "openai", ScriptedReply::json(200, R"({"choices":[{"message":{"content":5}}]})"),
         "AI 上游的回复无法使用：回复不是聊天接口的格式", ""},
        {"the other form", "openai", ScriptedReply::anthropicText("x"),
         "AI 上游的回复无法使用：回复是 Anthropic 格式的：请把接口格式改成「Anthropic」", ""},
        {"compressed unasked", "openai", gzipped,
         "AI 上游的回复无法使用：回复被压缩过（Content-Encoding），而请求没有要求压缩", ""},
        {"a stream of neither form", "openai", oddStream,
         "AI 上游的回复无法使用：流式回复（text/event-stream）的内容无法识别",
         "[melvo] AI 上游的回复无法使用（流式回复（text/event-stream）的内容无法识别）：HTTP 200，Content-Type: "
         "text/event-stream; charset=utf-8，开头: data: hello\n"},
        {"no choices", "openai", ScriptedReply::json(200, R"({"choices":[]})"), "",
         "[melvo] AI 模型 m-1 没有给出回答：回复里没有内容\n"},
        {"blank content", "openai", ScriptedReply::openAiText("  <think>x</think> "), "",
         "[melvo] AI 模型 m-1 没有给出回答：回复里没有内容\n"},
        {"no text block", "anthropic", ScriptedReply::json(200, R"({"content":[{"type":"image"}]})"), "",
         "[melvo] AI 模型 m-1 没有给出回答：回复里没有内容\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fake.enqueue(c.reply);
        ::testing::internal::CaptureStderr();
        ModelResult r = call(settings(c.provider, fake.url()));
        const std::string log = ::testing::internal::GetCapturedStderr();
        if (c.msg.empty()) {
            ASSERT_TRUE(r.ok()) << r.error().msg;
            EXPECT_EQ(*r, "");
        } else {
            ASSERT_FALSE(r.ok());
            EXPECT_EQ(r.error().status, 502);
            EXPECT_EQ(r.error().msg, c.msg);
        }
        if (!c.log.empty()) {
            EXPECT_EQ(log, c.log);
        }
        EXPECT_EQ(log.find("sk-test"), std::string::npos) << log;
    }
    // A stream sent though none was asked for is read.
    fake.enqueue(stream);
    ModelResult streamed = call(settings("openai", fake.url()));
    ASSERT_TRUE(streamed.ok()) << streamed.error().msg;
    EXPECT_EQ(*streamed, "流");
}

TEST_F(CallModelTest, EveryFailureHasItsStatusAndMessage) {
    struct Case {
        std::string name;
        AiSettings s;
        std::optional<ScriptedReply> reply;
        std::chrono::milliseconds deadline;
        int status;
        std::string msg;
        bool reachesServer;
        std::string upstreamSaid = "";  // the log line after the status line, when the upstream said something
        std::size_t calls = 1;          // when it reaches the server
    };
    auto slowDown = ScriptedReply::json(429, R"({"error":"slow down"})");
    slowDown.headers = {{"retry-after-ms", "20"}};
    auto hang = ScriptedReply::of(Kind::hang);
    auto headersOnly = ScriptedReply::of(Kind::headersThenHang);
    auto failingErrorBody = ScriptedReply::of(Kind::headersThenHang);
    failingErrorBody.status = 429;
    auto reset = ScriptedReply::of(Kind::reset);
    const std::string url = fake.url();
    const Case cases[] = {
        {"bad url", settings("openai", "ftp://h/x"), std::nullopt, 5s, 500, "AI API 地址无效", false},
        {"no model", settings("anthropic", url, "k", ""), std::nullopt, 5s, 503, "AI 服务端配置不完整", false},
        {"key with a line break", settings("openai", url, "sk\r\nX-Injected: 1"), std::nullopt, 5s, 502,
         "AI 上游请求失败", false},
        {"anthropic key with a control byte", settings("anthropic", url, "sk\x01"), std::nullopt, 5s, 502,
         "AI 上游请求失败", false},
        {"refused", settings("openai", "http://127.0.0.1:1/v1"), std::nullopt, 5s, 502, "AI 上游请求失败", false},
        {"reset", settings("openai", url), reset, 5s, 502, "AI 上游请求失败", true},
        {"no reply before the deadline", settings("openai", url), hang, 1s, 504, "AI 上游请求超时", true},
        {"deadline during the body", settings("openai", url), headersOnly, 1s, 502, "AI 上游响应读取失败", true},
        {"error reply whose body fails", settings("openai", url), failingErrorBody, 1s, 502,
         "AI 上游响应读取失败", true},
        // Transient failures are tried once more (the fake answers alike).
        {"429", settings("openai", url), slowDown, 5s, 502, "AI 上游请求失败: HTTP 429", true, "slow down", 2},
        {"500", settings("anthropic", url), ScriptedReply::json(500, "oops"), 5s, 502, "AI 上游请求失败: HTTP 500",
         true, "oops", 2},
        {"429 for a spent quota is not retried", settings("openai", url),
         ScriptedReply::json(429, R"({"error":{"message":"over","code":"insufficient_quota"}})"), 5s, 502,
         "AI 上游请求失败: HTTP 429（服务商账户余额不足或额度已用完，需要充值）", true, "over"},
        {"401 echoing the key", settings("openai", url),
         ScriptedReply::json(401, R"({"error":{"message":"Incorrect API key provided: sk-test."}})"), 5s, 502,
         "AI 上游请求失败: HTTP 401", true, "Incorrect API key provided: ***."},
        {"error object with status 200", settings("openai", url),
         ScriptedReply::json(200, R"({"error":{"message":"model not found"}})"), 5s, 502, "AI 上游请求失败", true},
        {"404 without body", settings("openai", url), ScriptedReply::json(404, ""), 5s, 502,
         "AI 上游请求失败: HTTP 404", true},
        {"deadline already passed", settings("openai", url), std::nullopt, -1ms, 504, "AI 上游请求超时", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        for (std::size_t i = 0; c.reply && i < c.calls; ++i) fake.enqueue(*c.reply);
        const std::size_t before = fake.requestCount();
        ::testing::internal::CaptureStderr();
        ModelResult r = call(c.s, "p", within(c.deadline));
        const std::string log = ::testing::internal::GetCapturedStderr();
        ASSERT_FALSE(r.ok());
        EXPECT_EQ(r.error().status, c.status);
        EXPECT_EQ(r.error().msg, c.msg);
        EXPECT_EQ(fake.requestCount(), before + (c.reachesServer ? c.calls : 0));
        EXPECT_EQ(log.find(c.s.apiKey.empty() ? std::string("\x01\x02") : c.s.apiKey), std::string::npos);
        // One line saying what failed, with the upstream's own words where it
        // gave some; nothing for settings refused before any call.
        if (c.msg.starts_with("AI 上游请求失败: HTTP ")) {
            const std::size_t causeAt = c.msg.find("（");
            const std::string status = c.msg.substr(c.msg.rfind(' ') + 1, causeAt == std::string::npos
                                                                               ? std::string::npos
                                                                               : causeAt - c.msg.rfind(' ') - 1);
            std::string want;
            if (c.calls == 2) {
                want = "[melvo] AI 上游暂时不可用（HTTP " + status + "），" +
                       (status == "429" ? "20" : "1000") + " 毫秒后重试一次\n";
            }
            want += "[melvo] AI 上游返回 HTTP " + status + "\n";
            if (!c.upstreamSaid.empty()) want += "[melvo] AI 上游说明: " + c.upstreamSaid + "\n";
            if (causeAt != std::string::npos) {
                const std::size_t end = c.msg.rfind("）");
                const std::size_t from = causeAt + std::string_view("（").size();
                want += "[melvo] AI 模型 " + c.s.model + " 调用失败的原因：" + c.msg.substr(from, end - from) +
                        "，不再重试\n";
            }
            EXPECT_EQ(log, want);
        } else if (c.name == "error object with status 200") {
            EXPECT_EQ(log, "[melvo] AI 上游返回了错误: model not found\n");
        } else if (c.status == 504) {
            EXPECT_TRUE(log.starts_with("[melvo] AI 上游请求超时，用时 ")) << log;
        } else if (c.msg == "AI 上游响应读取失败") {
            EXPECT_TRUE(log.starts_with("[melvo] AI 上游响应读取失败，用时 ")) << log;
        } else if (c.status == 502) {
            EXPECT_TRUE(log.starts_with("[melvo] AI 上游请求失败，用时 ")) << log;
        } else {
            EXPECT_EQ(log, "");
        }
    }
    for (const auto& q : fake.requests()) EXPECT_FALSE(q.has("X-Injected"));
}

TEST_F(CallModelTest, AClientThatCouldNotStartSaysSo) {
    api.http = std::make_shared<HttpClient>(ioc.get_executor(), 5s, EnvLookup{},
                                            [] { return Result<void>{Error{"Failed initialization"}}; });
    ::testing::internal::CaptureStderr();
    ModelResult r = call(settings("openai", fake.url()));
    const std::string log = ::testing::internal::GetCapturedStderr();
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().status, 503);
    EXPECT_EQ(r.error().msg, "HTTP 客户端无法启动");
    EXPECT_EQ(fake.requestCount(), 0u);
    EXPECT_NE(log.find("Failed initialization"), std::string::npos) << log;
}

TEST_F(CallModelTest, BrowserGoingAwayEndsTheCallAndItsConnection) {
    fake.enqueue(ScriptedReply::of(Kind::hang));
    CallContext ctx = within(10s);
    std::thread browser([&] {
        fake.waitForRequests(1);
        ctx.cancel->cancel();
    });
    const auto started = Clock::now();
    ModelResult r = call(settings("openai", fake.url()), "p", ctx);
    browser.join();
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().status, 504);
    EXPECT_EQ(r.error().msg, "AI 上游请求超时");
    EXPECT_LT(Clock::now() - started, 3s);
    EXPECT_TRUE(fake.waitForClientClose(1, 2s)) << "the upstream connection must be closed";
}

}  // namespace
}  // namespace melvo
