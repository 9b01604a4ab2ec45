// The key from AI_API_KEY belongs to AI_API_URL's server (scheme, host and
// port): no save pairs it with another server, and at call time a file that
// names another server without a key of its own has no key at all.
#include <gtest/gtest.h>

#include <string>

#include "support/ai_endpoint_fixture.hpp"
#include "support/config_fixture.hpp"
#include "support/fake_model_server.hpp"

namespace melvo::testing {
namespace {

constexpr std::string_view envKey = "sk-ENV-secret";
const std::string refusedReply = R"({"error":"API 地址换了，请重新填写 API Key。"})";
const std::string withheldLog = "环境变量 AI_API_KEY 只属于 AI_API_URL 的服务器，不会发往配置文件里的地址 ";

// Both fakes answer every chat call, so a key that reaches one shows. The
// other server has a public name (a model on this machine may go without a
// key, which changes the rule): calls to it reach the fake proxy.
class EnvKey : public ::testing::Test {
protected:
    FakeModelServer envServer;  // where AI_API_URL points
    FakeModelServer other;      // the proxy in front of other.example
    const std::string otherUrl = "http://other.example/v1/chat/completions";

    Env env() const {
        const std::string proxy = "http://127.0.0.1:" + std::to_string(other.port());
        return {{"AI_ENABLED", "true"}, {"AI_API_URL", envServer.url()}, {"AI_API_KEY", std::string(envKey)},
                {"AI_MODEL", "m"}, {"HTTP_PROXY", proxy}, {"HTTPS_PROXY", proxy}};
    }
};

std::string saveBody(const std::string& url, const std::string& key, bool clear = false) {
    return R"({"aiRecommendation": {"enabled": true, "apiUrl": ")" + url + R"(", "apiKey": ")" + key +
           R"(", "model": "m")" + (clear ? R"(, "clearApiKey": true)" : "") + "}}";
}

std::size_t occurrences(const std::string& text, const std::string& needle) {
    std::size_t n = 0;
    for (auto at = text.find(needle); at != std::string::npos; at = text.find(needle, at + needle.size())) ++n;
    return n;
}

TEST_F(EnvKey, SaveThatWouldPairItWithAnotherServerIsRefused) {
    ConfigService s(env());
    const fs::path path = s.docsDir() / "config.json";
    const std::string before = slurp(path);

    struct Case {
        const char* name;
        std::string body;
    };
    const Case refused[] = {
        {"another server, empty key field", saveBody(otherUrl, "")},
        {"another server, blank key field", saveBody(otherUrl, "  ")},
    };
    for (const Case& c : refused) {
        const HttpReply r = s.put(c.body);
        EXPECT_EQ(r.status, 400) << c.name;
        EXPECT_EQ(r.body, refusedReply) << c.name;
        EXPECT_EQ(slurp(path), before) << c.name;
    }

    // A model on this machine may go without a key: the environment's key is
    // not lost (it stays in the environment) and is kept back from it.
    const std::string localOther = "http://localhost:" + std::to_string(envServer.port()) + "/v1/chat/completions";
    const HttpReply local = s.put(saveBody(localOther, ""));
    EXPECT_EQ(local.status, 200) << local.body;
    EXPECT_TRUE(member(parseReply(local), {"aiUsable"}).asBool());
    envServer.enqueue(ScriptedReply::openAiText("《A》- B"));
    EXPECT_EQ(postJson(s.svc(), "/api/ai/recommendations", R"({"song":{"title":"T","artist":"A"}})").status, 200);
    ASSERT_EQ(envServer.requestCount(), 1u);
    EXPECT_FALSE(envServer.requests()[0].has("Authorization"));

    // The environment's own server, under any path, or no address at all.
    ASSERT_EQ(s.put(saveBody(envServer.url("/v2/chat/completions"), "")).status, 200);
    EXPECT_EQ(slurp(path), savedBytes("", "", "", true, "openai", envServer.url("/v2/chat/completions"), "", "m"));
    ASSERT_EQ(s.put(saveBody("", "", true)).status, 200);
    // A key typed for the other server goes with it.
    ASSERT_EQ(s.put(saveBody(otherUrl, "sk-OTHER")).status, 200);
    EXPECT_EQ(slurp(path), savedBytes("", "", "", true, "openai", otherUrl, "sk-OTHER", "m"));
    // Its own key stays with it; clearing that key is saved, and the
    // environment's key is still held back from that server at call time.
    ASSERT_EQ(s.put(saveBody(otherUrl, "")).status, 200);
    EXPECT_EQ(slurp(path), savedBytes("", "", "", true, "openai", otherUrl, "sk-OTHER", "m"));
    const HttpReply cleared = s.put(saveBody(otherUrl, "", true));
    EXPECT_EQ(cleared.status, 200) << cleared.body;
    EXPECT_EQ(slurp(path), savedBytes("", "", "", true, "openai", otherUrl, "", "m"));
    EXPECT_FALSE(member(parseReply(cleared), {"aiUsable"}).asBool());
    const HttpReply r = postJson(s.svc(), "/api/ai/recommendations", R"({"song":{"title":"T","artist":"A"}})");
    EXPECT_EQ(r.status, 503) << r.body;
    EXPECT_EQ(other.requestCount(), 0u);
    EXPECT_EQ(envServer.requestCount(), 1u);  // the keyless call above
    EXPECT_EQ(s.log().find(envKey), std::string::npos);
}

TEST_F(EnvKey, FileNamingAnotherServerWithoutAKeyHasNoKey) {
    ConfigService s(env(), true,
                    {{"docs/config.json", R"({"aiRecommendation": {"enabled": true, "apiUrl": ")" + otherUrl +
                                              R"(", "model": "m"}})"}});
    for (const char* path : {"/api/ai/recommendations", "/api/ai/artists"}) {
        const std::string body = std::string(path) == "/api/ai/artists"
                                     ? R"({"seed":{"title":"T","artist":"A"},"artists":["B","C"]})"
                                     : R"({"song":{"title":"T","artist":"A"}})";
        const HttpReply r = postJson(s.svc(), path, body);
        EXPECT_EQ(r.status, 503) << path << r.body;
        EXPECT_EQ(r.body, errorBody("AI 服务端配置不完整")) << path;
    }
    // One line per request, naming the server and never the key.
    const std::string line = "[melvo] " + withheldLog + "http://other.example:80\n";
    EXPECT_TRUE(s.svc().waitForLog(line));
    EXPECT_EQ(occurrences(s.log(), line), 2u) << s.log();

    const json::Value got = parseReply(s.get("/api/config"));
    EXPECT_FALSE(member(got, {"config", "aiRecommendation", "apiKeySet"}).asBool());
    EXPECT_FALSE(member(got, {"aiUsable"}).asBool());

    // The connection check keeps it back too.
    const HttpReply check = postJson(
        s.svc(), "/api/config/test-ai",
        R"({"provider":"openai","apiUrl":")" + otherUrl + R"(","apiKey":"","model":"m"})");
    EXPECT_NE(check.body.find("请填写 API Key"), std::string::npos) << check.body;

    EXPECT_EQ(other.requestCount(), 0u);
    EXPECT_EQ(envServer.requestCount(), 0u);
    EXPECT_EQ(s.log().find(envKey), std::string::npos);
}

TEST_F(EnvKey, StillGoesToItsOwnServer) {
    // The file names the environment's server under another path: same server.
    ConfigService s(env(), true,
                    {{"docs/config.json", R"({"aiRecommendation": {"enabled": true, "apiUrl": ")" +
                                              envServer.url("/other/chat/completions") + R"(", "model": "m"}})"}});
    envServer.enqueue(ScriptedReply::openAiText("《A》- B"));
    const HttpReply r = postJson(s.svc(), "/api/ai/recommendations", R"({"song":{"title":"T","artist":"A"}})");
    EXPECT_EQ(r.status, 200) << r.body;
    ASSERT_EQ(envServer.requestCount(), 1u);
    EXPECT_EQ(envServer.requests()[0].header("Authorization"), "Bearer " + std::string(envKey));
    EXPECT_EQ(s.log().find(withheldLog), std::string::npos);

    envServer.setDefault(ScriptedReply::openAiText("好"));
    const HttpReply check = postJson(
        s.svc(), "/api/config/test-ai",
        R"({"provider":"openai","apiUrl":")" + envServer.url() + R"(","apiKey":"","model":"m"})");
    EXPECT_NE(check.body.find("连接成功"), std::string::npos) << check.body;
    EXPECT_EQ(other.requestCount(), 0u);
}

}  // namespace
}  // namespace melvo::testing
