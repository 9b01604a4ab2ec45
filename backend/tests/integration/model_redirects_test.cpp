// Redirects from the model API, against the running service: one within the
// same server is followed, one to another server is refused before the key
// goes anywhere.
#include <gtest/gtest.h>

#include <string>

#include "support/ai_endpoint_fixture.hpp"
#include "support/config_fixture.hpp"

namespace melvo::testing {
namespace {

constexpr std::string_view recommendationsPath = "/api/ai/recommendations";
const std::string songBody = R"({"song":{"title":"晴天","artist":"周杰伦"}})";
const std::string anthropicKey = "sk-ant-SECRET-KEY";

// A service whose config.json points the Anthropic form at the fake model API;
// its key travels in x-api-key, which curl itself would pass on anywhere.
class ModelRedirects : public ::testing::Test {
protected:
    FakeModelServer model;
    ConfigService s{{},
                    true,
                    {{"docs/config.json", R"({"aiRecommendation": {"enabled": true, "provider": "anthropic", "apiUrl": ")" +
                                              model.url("/v1/messages") + R"(", "apiKey": ")" + anthropicKey +
                                              R"(", "model": "claude-x"}})"}}};

    HttpReply post() { return postJson(s.svc(), recommendationsPath, songBody); }
};

TEST_F(ModelRedirects, ToAnotherServerTheCallFailsAndTheKeyStaysHome) {
    FakeModelServer elsewhere;
    const std::string elsewherePort = std::to_string(elsewhere.port());
    struct Case {
        std::string location;
        std::string origin;  // named in the log
    };
    const Case cases[] = {
        {elsewhere.url("/v1/messages?token=abc"), "http://127.0.0.1:" + elsewherePort},
        {"http://localhost:" + elsewherePort + "/v1/messages", "http://localhost:" + elsewherePort},
        // The same port under another name is another server as well.
        {"http://localhost:" + std::to_string(model.port()) + "/v1/messages",
         "http://localhost:" + std::to_string(model.port())},
    };
    for (const Case& c : cases) {
        model.enqueue(ScriptedReply::redirect(307, c.location));
        const HttpReply r = post();
        EXPECT_EQ(r.status, 502) << c.location;
        EXPECT_EQ(r.body, errorBody("AI 上游请求失败")) << c.location;
        EXPECT_TRUE(s.svc().waitForLog("[melvo] 上游重定向到其他地址，已拒绝: " + c.origin + "\n")) << s.log();
    }
    EXPECT_EQ(elsewhere.requestCount(), 0u);
    for (const RecordedRequest& q : model.requests()) {
        EXPECT_EQ(q.header("Host"), "127.0.0.1:" + std::to_string(model.port())) << "a redirect was followed";
        EXPECT_EQ(q.target, "/v1/messages");
        EXPECT_EQ(q.header("x-api-key"), anthropicKey);
    }
    const std::string log = s.log();
    EXPECT_EQ(log.find("SECRET"), std::string::npos);
    EXPECT_EQ(log.find("token=abc"), std::string::npos);
}

TEST_F(ModelRedirects, WithinTheSameServerTheCallIsFollowed) {
    model.enqueue(ScriptedReply::redirect(308, "/v2/messages"));
    model.enqueue(ScriptedReply::redirect(307, model.url("/v3/messages")));
    model.enqueue(ScriptedReply::anthropicText("《稻香》- 周杰伦"));
    const HttpReply r = post();
    EXPECT_EQ(r.status, 200) << r.body;
    EXPECT_EQ(r.body, R"({"recommendations":[{"title":"稻香","artist":"周杰伦"}]})");
    const auto seen = model.requests();
    ASSERT_EQ(seen.size(), 3u);
    EXPECT_EQ(seen[2].target, "/v3/messages");
    EXPECT_EQ(seen[2].method, "POST");
    EXPECT_EQ(seen[2].body, seen[0].body);
    EXPECT_EQ(seen[2].header("x-api-key"), anthropicKey);
    EXPECT_EQ(s.log().find("重定向"), std::string::npos);
}

}  // namespace
}  // namespace melvo::testing
