// The settings page's connection checks against the real service, with a fake
// model API and a fake music server in the test.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "core/json_reader.hpp"
#include "support/config_fixture.hpp"
#include "support/fake_model_server.hpp"

namespace melvo::testing {
namespace {

constexpr std::string_view storedKey = "sk-OWNER-secret-123";

HttpReply post(const ConfigService& s, std::string_view path, const std::string& body, HeaderList headers = {}) {
    headers.emplace_back("Content-Type", "application/json");
    return request(s.port(), "POST", path, headers, body);
}

// The fields the reply marks, in order: "apiUrl,model".
std::string problemFields(const HttpReply& r) {
    auto doc = json::parseDocument(r.body);
    const json::Value* list = doc ? doc->find("problems") : nullptr;
    if (!list || list->kind() != json::Value::Kind::Array) return "<absent>";
    std::string out;
    for (const json::Value& p : list->items()) {
        const json::Value* f = p.isObject() ? p.find("field") : nullptr;
        const json::Value* m = p.isObject() ? p.find("message") : nullptr;
        if (!out.empty()) out += ',';
        out += f ? f->text() : "?";
        if (!m || m->text().empty()) out += "(no message)";
    }
    return out;
}

std::string aiBody(const std::string& url, const std::string& key, const std::string& model,
                   const std::string& provider = "openai") {
    return R"({"provider":")" + provider + R"(","apiUrl":")" + url + R"(","apiKey":")" + key + R"(","model":")" +
           model + R"("})";
}

// A provider that lists two models and answers chat calls for them.
ScriptedReply provider(const RecordedRequest& r) {
    if (r.target == "/v1/models")
        return ScriptedReply::json(200, R"({"object":"list","data":[{"id":"gpt-b"},{"id":"gpt-a"}]})");
    if (r.target != "/v1/chat/completions") return ScriptedReply::json(404, "404 page not found");
    if (r.header("Authorization") != "Bearer " + std::string(storedKey) && r.header("Authorization") != "Bearer sk-typed")
        return ScriptedReply::json(401, R"({"error":{"message":"Incorrect API key provided"}})");
    if (r.body.find(R"("model":"gpt-a")") == std::string::npos && r.body.find(R"("model":"gpt-b")") == std::string::npos)
        return ScriptedReply::json(404, R"({"error":{"message":"The model does not exist or you do not have access to it."}})");
    return ScriptedReply::openAiText("好");
}

class ConfigChecks : public ::testing::Test {
protected:
    void SetUp() override { model.setHandler(provider); }
    FakeModelServer model;
    FakeModelServer music;
    std::unique_ptr<ConfigService> s;

    void start(const std::string& storedUrl) {
        s = std::make_unique<ConfigService>(
            std::map<std::string, std::string>{}, true,
            std::map<std::string, std::string>{
                {"docs/config.json", R"({"serverUrl":")" + music.url("") + R"(","username":"owner","password":"pw-stored",)"
                                     R"("aiRecommendation":{"enabled":true,"provider":"openai","apiUrl":")" +
                                         storedUrl + R"(","apiKey":")" + std::string(storedKey) + R"(","model":"gpt-a"}})"}});
    }
};

TEST_F(ConfigChecks, AiCheckOutcomes) {
    start(model.url());
    struct Case {
        const char* name;
        std::string body;
        bool ok;
        std::string contains;
        std::string fields;
        std::string suggested = "<absent>";
    };
    const Case cases[] = {
        {"works with the stored key", aiBody(model.url(), "", "gpt-a"), true, "连接成功", ""},
        {"typed key", aiBody(model.url(), " sk-typed ", "gpt-b"), true, "连接成功", ""},
        {"base address", aiBody(model.url(""), "", "gpt-a"), false, "HTTP 404", "apiUrl", model.url()},
        {"wrong key", aiBody(model.url(), "sk-wrong", "gpt-a"), false, "API Key 被拒绝（HTTP 401）", "apiKey"},
        {"unknown model", aiBody(model.url(), "", "gpt-zz"), false, "不认识模型 gpt-zz", "model"},
        {"nothing listens", aiBody("http://127.0.0.1:1/v1/chat/completions", "sk-x", "m"), false, "连不上", "apiUrl"},
        // A local address may go without a key: the check runs, keyless.
        {"stored key never goes elsewhere", aiBody("http://127.0.0.2:9/v1/chat/completions", " ", "m"), false,
         "连不上 127.0.0.2:9", "apiUrl"},
        {"no model", aiBody(model.url(), "", ""), false, "模型列表", "model"},
        {"base address and no model: both", aiBody(model.url(""), "", ""), false,
         "不是聊天接口的完整地址：可以改用下面建议的地址。 请填写模型 ID，可以从服务商的模型列表里选。", "apiUrl,model",
         model.url()},
        {"the other form's path is named, the key not judged", aiBody(model.url(), "sk-typed", "gpt-a", "anthropic"),
         false, "地址的路径（…/chat/completions）是OpenAI 兼容格式的", "apiUrl", model.url("/v1/messages")},
    };
    for (const Case& c : cases) {
        const std::size_t before = model.requestCount();
        HttpReply r = post(*s, "/api/config/test-ai", c.body);
        EXPECT_EQ(r.status, 200) << c.name << ": " << r.body;
        EXPECT_EQ(field(r, "ok"), c.ok ? "true" : "false") << c.name << ": " << r.body;
        EXPECT_NE(field(r, "message").find(c.contains), std::string::npos) << c.name << ": " << r.body;
        EXPECT_EQ(problemFields(r), c.fields) << c.name << ": " << r.body;
        EXPECT_EQ(field(r, "suggestedApiUrl"), c.suggested) << c.name;
        EXPECT_EQ(r.body.find(storedKey), std::string::npos) << c.name;
        if (std::string(c.name) == "stored key never goes elsewhere") {
            EXPECT_EQ(model.requestCount(), before);
        }
    }
    // The record says of a check without a model what the page says, never
    // that the provider does not know the empty model.
    const HttpReply activity = s->get("/api/ai/activity");
    EXPECT_NE(activity.body.find("请填写模型 ID"), std::string::npos) << activity.body;
    EXPECT_EQ(activity.body.find("不认识模型 ，"), std::string::npos) << activity.body;
    // The model list reaches the page, sorted.
    HttpReply listed = post(*s, "/api/config/test-ai", aiBody(model.url(), "", "gpt-a"));
    EXPECT_NE(listed.body.find(R"("models":["gpt-a","gpt-b"])"), std::string::npos) << listed.body;
    EXPECT_EQ(s->log().find(storedKey), std::string::npos) << s->log();
}

// A console page (HTML) at the address, and a switch of the format on a
// provider's address. Public names reach a fake proxy; the console page on
// loopback is answered by the model fake.
TEST(AiCheckAddresses, WebPagesAndFormatSwitchesAreNamedWithTheProvidersOwnAddress) {
    const std::string page = "<!DOCTYPE html><html><head><title>API keys</title></head><body>console</body></html>";
    FakeModelServer proxy;
    proxy.setHandler([&page](const RecordedRequest& r) {
        if (r.target.starts_with("http://platform.deepseek.com/")) {
            ScriptedReply html = ScriptedReply::json(405, page);
            html.headers = {{"Content-Type", "text/html; charset=utf-8"}};
            return html;
        }
        if (r.target.starts_with("http://api.openai.com/") || r.target.starts_with("http://api.deepseek.com/"))
            return ScriptedReply::json(401, R"({"error":{"message":"invalid x-api-key"}})");
        return ScriptedReply::json(404, "{}");
    });
    FakeModelServer local;
    local.setHandler([&page](const RecordedRequest&) {
        ScriptedReply html = ScriptedReply::json(200, page);
        html.headers = {{"Content-Type", "text/html"}};
        return html;
    });
    const std::string proxyUrl = "http://127.0.0.1:" + std::to_string(proxy.port());
    ConfigService s({{"HTTP_PROXY", proxyUrl}, {"HTTPS_PROXY", proxyUrl}});
    struct Case {
        const char* name;
        std::string body;
        std::string message;  // the start of it
        std::string fields;
        std::string suggested;
    };
    const Case cases[] = {
        {"a console page of an unknown service: no path appended to it",
         aiBody(local.url("/settings/api-keys"), "sk-typed", "m"),
         "这个地址打开的是网页（控制台或文档页），不是 API 地址。API 地址一般写在服务商文档的", "apiUrl", "<absent>"},
        {"a known provider's console page: its API address",
         aiBody("http://platform.deepseek.com/api_keys", "sk-typed", "m"),
         "这个地址打开的是网页（控制台或文档页），不是 API 地址。DeepSeek 的 API 地址是 "
         "https://api.deepseek.com/chat/completions",
         "apiUrl", "https://api.deepseek.com/chat/completions"},
        {"switched to Anthropic on a provider that has no such endpoint: the format, and the key not judged",
         aiBody("http://api.openai.com/v1/chat/completions", "sk-typed", "m", "anthropic"),
         "OpenAI 没有Anthropic格式的接口：请把接口格式改回「OpenAI 兼容」。", "provider", "<absent>"},
        {"switched to Anthropic on a provider that has one: its address in that format",
         aiBody("http://api.deepseek.com/chat/completions", "sk-typed", "m", "anthropic"),
         "地址的路径（…/chat/completions）是OpenAI 兼容格式的", "apiUrl",
         "https://api.deepseek.com/anthropic/v1/messages"},
    };
    for (const Case& c : cases) {
        const HttpReply r = post(s, "/api/config/test-ai", c.body);
        ASSERT_EQ(r.status, 200) << c.name;
        EXPECT_EQ(field(r, "ok"), "false") << c.name;
        EXPECT_TRUE(field(r, "message").starts_with(c.message)) << c.name << ": " << r.body;
        EXPECT_EQ(problemFields(r), c.fields) << c.name << ": " << r.body;
        EXPECT_EQ(field(r, "suggestedApiUrl"), c.suggested) << c.name;
        EXPECT_EQ(field(r, "message").find("API Key 被拒绝"), std::string::npos) << c.name;
    }
}

TEST_F(ConfigChecks, AiCheckRefusesBadBodiesCrossSiteCallsAndCountsAgainstTheAiLimit) {
    start(model.url());
    EXPECT_EQ(post(*s, "/api/config/test-ai", "not json").status, 400);
    HttpReply badUrl = post(*s, "/api/config/test-ai", aiBody("ftp://x", "k", "m"));
    EXPECT_EQ(badUrl.status, 400);
    EXPECT_EQ(badUrl.body, R"({"error":"AI API 地址填写有误，需要以 http:// 或 https:// 开头的完整地址。"})");
    EXPECT_EQ(post(*s, "/api/config/test-ai", aiBody(model.url(), "", "gpt-a"), {{"Sec-Fetch-Site", "cross-site"}}).status,
              403);
    EXPECT_EQ(request(s->port(), "GET", "/api/config/test-ai").status, 405);
    // Two calls above were counted (the bad bodies, after the allowance check); fill the rest of the minute.
    int refused = 0;
    for (int i = 0; i < 20; ++i) {
        HttpReply r = post(*s, "/api/config/test-ai", "{}");
        if (r.status == 429) {
            ++refused;
            EXPECT_FALSE(r.header("Retry-After").empty());
        }
    }
    EXPECT_GT(refused, 0);
}

TEST_F(ConfigChecks, NavidromeCheckOutcomes) {
    music.setHandler([](const RecordedRequest& r) {
        if (!r.target.starts_with("/rest/ping.view?")) return ScriptedReply::json(404, "nope");
        const bool owner = r.target.find("u=owner&") != std::string::npos;
        if (!owner)
            return ScriptedReply::json(200, R"({"subsonic-response":{"status":"failed","version":"1.16.1",)"
                                            R"("type":"navidrome","serverVersion":"0.53.3",)"
                                            R"("error":{"code":40,"message":"Wrong username or password"}}})");
        return ScriptedReply::json(200, R"({"subsonic-response":{"status":"ok","version":"1.16.1",)"
                                        R"("type":"navidrome","serverVersion":"0.53.3"}})");
    });
    start(model.url());
    auto body = [](const std::string& url, const std::string& user, const std::string& password) {
        return R"({"serverUrl":")" + url + R"(","username":")" + user + R"(","password":")" + password + R"("})";
    };
    HttpReply ok = post(*s, "/api/config/test-navidrome", body(music.url(""), "owner", ""));
    EXPECT_EQ(field(ok, "ok"), "true") << ok.body;
    EXPECT_EQ(field(ok, "serverVersion"), "navidrome 0.53.3");
    EXPECT_EQ(field(ok, "message"), "连接成功：navidrome 0.53.3 接受了这个账号。");
    EXPECT_EQ(field(ok, "suggestedServerUrl"), "<absent>");
    // The stored password went as a salted token, never in the clear.
    const RecordedRequest ping = music.requests().back();
    EXPECT_EQ(ping.target.find("pw-stored"), std::string::npos);
    EXPECT_NE(ping.target.find("&t="), std::string::npos);

    HttpReply wrong = post(*s, "/api/config/test-navidrome", body(music.url(""), "guest", "x"));
    EXPECT_EQ(field(wrong, "ok"), "false");
    EXPECT_NE(field(wrong, "message").find("用户名或密码错误"), std::string::npos) << wrong.body;

    // Both optional fields blank: the server answered, the account was not asked about.
    HttpReply blank = post(*s, "/api/config/test-navidrome", body(music.url(""), "", ""));
    EXPECT_EQ(field(blank, "ok"), "true") << blank.body;
    EXPECT_EQ(field(blank, "message"), "连上了 navidrome 0.53.3，但没有填用户名和密码，所以没有检查登录。");

    // The web page's address, pasted from the browser: the server's is offered, and is what was reached.
    for (const std::string& page : {music.url("/app/"), music.url("/app/#/album/3f1c/show")}) {
        HttpReply app = post(*s, "/api/config/test-navidrome", body(page, "owner", ""));
        EXPECT_EQ(field(app, "ok"), "true") << app.body;  // its colour follows its words
        EXPECT_EQ(field(app, "suggestedServerUrl"), music.url("")) << app.body;
        EXPECT_EQ(field(app, "message"), "这是 Navidrome 网页的地址。按服务器地址 " + music.url("") +
                                              " 测试：连接成功：navidrome 0.53.3 接受了这个账号。");
        EXPECT_TRUE(music.requests().back().target.starts_with("/rest/ping.view?")) << music.requests().back().target;
    }

    HttpReply elsewhere = post(*s, "/api/config/test-navidrome", body("http://127.0.0.2:9", "owner", ""));
    EXPECT_NE(field(elsewhere, "message").find("请填写密码"), std::string::npos) << elsewhere.body;

    HttpReply notSubsonic = post(*s, "/api/config/test-navidrome", body(model.url(""), "owner", "p"));
    EXPECT_NE(field(notSubsonic, "message").find("不是 Navidrome"), std::string::npos) << notSubsonic.body;
    EXPECT_EQ(post(*s, "/api/config/test-navidrome", body("nas:4533", "u", "p")).status, 400);
}

TEST_F(ConfigChecks, NavidromeCheckHasAnAllowanceOfItsOwn) {
    music.setHandler([](const RecordedRequest&) {
        return ScriptedReply::json(200, R"({"subsonic-response":{"status":"ok","version":"1.16.1"}})");
    });
    start(model.url());
    const std::string body = R"({"serverUrl":")" + music.url("") + R"(","username":"u","password":"p"})";
    for (int i = 0; i < 20; ++i) ASSERT_EQ(post(*s, "/api/config/test-navidrome", body).status, 200) << "check " << i + 1;
    const HttpReply refused = post(*s, "/api/config/test-navidrome", body);
    EXPECT_EQ(refused.status, 429);
    const int retryAfter = std::atoi(refused.header("Retry-After").c_str());
    EXPECT_GE(retryAfter, 1);
    EXPECT_LE(retryAfter, 60);
    EXPECT_EQ(music.requests().size(), 20u) << "a refused check still reached the server";
    // The AI allowance is a separate one.
    EXPECT_NE(post(*s, "/api/config/test-ai", R"({"apiUrl":")" + model.url("/v1/chat/completions") +
                                                 R"(","apiKey":"k","model":"m1"})").status,
              429);
}

}  // namespace
}  // namespace melvo::testing
