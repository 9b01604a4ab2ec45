// A model on this machine or the home network that takes calls without a
// key: settings without one are complete there, the calls and the connection
// check send no key header, and anywhere else a key is still needed.
#include <gtest/gtest.h>

#include <fstream>
#include <string>

#include "core/json_reader.hpp"
#include "support/ai_endpoint_fixture.hpp"
#include "support/config_fixture.hpp"

namespace melvo::testing {
namespace {

const std::string stationBody =
    R"({"seed":{"title":"晴天","artist":"周杰伦"},"artists":["陈奕迅","林俊杰","孙燕姿"],"count":2})";

bool sentAnyKey(const RecordedRequest& r) { return r.has("Authorization") || r.has("x-api-key") || r.has("api-key"); }

std::string aiSection(const std::string& url, const std::string& provider = "openai", const std::string& extra = "") {
    return R"({"aiRecommendation":{)" + extra + R"("provider":")" + provider + R"(","apiUrl":")" + url +
           R"(","apiKey":"","model":"m"}})";
}

void writeConfig(const ConfigService& s, const std::string& content) {
    std::ofstream(s.docsDir() / "config.json", std::ios::binary | std::ios::trunc) << content;
}

bool boolAt(const HttpReply& r, std::initializer_list<std::string_view> path) {
    const json::Value v = member(parseReply(r), path);
    return v.kind() == json::Value::Kind::Bool && v.asBool();
}

TEST(KeylessModel, WhichAddressesCountAsLocal) {
    // Only read here, never called: nothing leaves the machine.
    ConfigService s;
    const std::pair<std::string, bool> cases[] = {
        {"http://127.0.0.1:11434/v1/chat/completions", true},
        {"http://localhost:1234/v1/chat/completions", true},
        {"http://[::1]:8080/v1/chat/completions", true},
        {"http://192.168.1.20:11434/v1/chat/completions", true},
        {"http://10.0.0.5:8000/v1/chat/completions", true},
        {"http://172.20.0.3:8080/v1/chat/completions", true},
        {"http://169.254.10.2:8080/v1/chat/completions", true},
        {"http://[fd00::5]:11434/v1/chat/completions", true},
        {"http://nas.local:11434/v1/chat/completions", true},
        {"http://ollama:11434/v1/chat/completions", true},
        {"https://api.example.com/v1/chat/completions", false},
        {"http://8.8.8.8/v1/chat/completions", false},
        {"http://172.32.0.1/v1/chat/completions", false},
        {"http://[2001:db8::1]/v1/chat/completions", false},
        {"http://local.example.com/v1/chat/completions", false},
    };
    for (const auto& [url, local] : cases) {
        writeConfig(s, aiSection(url));
        const HttpReply health = s.get("/api/health");
        EXPECT_EQ(boolAt(health, {"ai", "configured"}), local) << url << ": " << health.body;
        // Complete settings switch AI on when the file does not say.
        EXPECT_EQ(boolAt(health, {"ai", "enabled"}), local) << url;
        EXPECT_EQ(boolAt(s.get("/config.json"), {"aiRecommendation", "enabled"}), local) << url;
        EXPECT_EQ(boolAt(s.get("/api/config"), {"aiUsable"}), local) << url;
    }
}

TEST(KeylessModel, CallsAndTheCheckSendNoKeyHeader) {
    FakeModelServer model;
    model.setHandler([](const RecordedRequest& r) {
        if (r.method == "GET") return ScriptedReply::json(200, R"({"object":"list","data":[{"id":"m"}]})");
        if (r.target == "/v1/messages") return ScriptedReply::anthropicText(R"(["林俊杰", "陈奕迅"])");
        return ScriptedReply::openAiText(R"(["林俊杰", "陈奕迅"])");
    });
    ConfigService s;
    for (const auto& [provider, path] : {std::pair{"openai", "/v1/chat/completions"}, {"anthropic", "/v1/messages"}}) {
        SCOPED_TRACE(provider);
        const std::size_t before = model.requestCount();
        // A save through the page turns AI on without a key.
        const HttpReply saved = s.put(aiSection(model.url(path), provider, R"("enabled":true,)"));
        ASSERT_EQ(saved.status, 200) << saved.body;
        EXPECT_EQ(field(saved, "aiUsable"), "true");
        EXPECT_TRUE(boolAt(s.get("/api/health"), {"ai", "configured"}));

        const HttpReply artists = postJson(s.svc(), "/api/ai/artists", stationBody);
        EXPECT_EQ(artists.status, 200) << artists.body;
        EXPECT_EQ(artists.body, R"({"artists":["林俊杰","陈奕迅"]})");

        const HttpReply check = postJson(s.svc(), "/api/config/test-ai",
                                         R"({"provider":")" + std::string(provider) + R"(","apiUrl":")" +
                                             model.url(path) + R"(","apiKey":"","model":"m"})");
        EXPECT_EQ(field(check, "ok"), "true") << check.body;

        const auto sent = model.requests();
        ASSERT_GE(sent.size(), before + 3);  // the call, the list and the check's call
        for (std::size_t i = before; i < sent.size(); ++i) {
            EXPECT_FALSE(sentAnyKey(sent[i])) << sent[i].rawHead;
            if (std::string_view(provider) == "anthropic") {
                EXPECT_EQ(sent[i].header("anthropic-version"), "2023-06-01");
            }
        }
    }
}

TEST(KeylessModel, AServiceThatWantsAKeySaysSo) {
    FakeModelServer model;
    model.setDefault(ScriptedReply::json(401, R"({"error":{"message":"missing api key"}})"));
    ConfigService s;
    const HttpReply check = postJson(s.svc(), "/api/config/test-ai",
                                     R"({"apiUrl":")" + model.url() + R"(","apiKey":"","model":"m"})");
    EXPECT_EQ(field(check, "ok"), "false");
    EXPECT_NE(field(check, "message").find("这个服务要求 API Key（HTTP 401）"), std::string::npos) << check.body;
}

TEST(KeylessModel, AnAddressElsewhereStillNeedsAKey) {
    // Whatever would leave for the public name reaches this fake proxy first.
    FakeModelServer proxy;
    const std::string proxyUrl = "http://127.0.0.1:" + std::to_string(proxy.port());
    ConfigService s({{"HTTP_PROXY", proxyUrl}, {"HTTPS_PROXY", proxyUrl}});
    const std::string url = "http://api.example.com/v1/chat/completions";

    const HttpReply saved = s.put(aiSection(url, "openai", R"("enabled":true,)"));
    ASSERT_EQ(saved.status, 200) << saved.body;
    EXPECT_EQ(field(saved, "aiUsable"), "false");
    const HttpReply health = s.get("/api/health");
    EXPECT_FALSE(boolAt(health, {"ai", "configured"})) << health.body;
    EXPECT_TRUE(boolAt(health, {"ai", "enabled"}));
    EXPECT_FALSE(boolAt(s.get("/config.json"), {"aiRecommendation", "enabled"}));

    const HttpReply artists = postJson(s.svc(), "/api/ai/artists", stationBody);
    EXPECT_EQ(artists.status, 503);
    EXPECT_EQ(artists.body, R"({"error":"AI 服务端配置不完整"})");

    const HttpReply check =
        postJson(s.svc(), "/api/config/test-ai", R"({"apiUrl":")" + url + R"(","apiKey":"","model":"m"})");
    EXPECT_EQ(field(check, "message"), "请填写 API Key：已保存的 Key 只会发往保存它时的地址。") << check.body;
    EXPECT_NE(check.body.find(R"("problems":[{"field":"apiKey")"), std::string::npos) << check.body;
    EXPECT_EQ(proxy.requestCount(), 0u);
}

}  // namespace
}  // namespace melvo::testing
