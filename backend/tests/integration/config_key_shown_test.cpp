// Which key is stored: the config API's reply names its last four
// characters, and no reply of the service carries more of it.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/ai_endpoint_fixture.hpp"
#include "support/config_fixture.hpp"

namespace melvo::testing {
namespace {

constexpr std::string_view storedKey = "sk-OWNER-9f3kq7zx-a1b2";

TEST(StoredKey, OnlyItsLastFourCharactersLeaveTheService) {
    FakeModelServer model;
    // A provider that echoes what it was given, key included.
    model.setHandler([](const RecordedRequest& r) {
        if (r.method == "GET") return ScriptedReply::json(200, R"({"data":[{"id":"m"},{"id":")" + r.header("Authorization") + R"("}]})");
        return ScriptedReply::json(401, R"({"error":{"message":"bad key )" + r.header("Authorization") + R"("}})");
    });
    ConfigService s({}, true,
                    {{"docs/config.json", savedBytes("", "", "", true, "openai", model.url(), std::string(storedKey), "m")}});

    const HttpReply cfg = s.get("/api/config");
    ASSERT_EQ(cfg.status, 200);
    EXPECT_EQ(member(parseReply(cfg), {"config", "aiRecommendation", "apiKeyLastFour"}).text(), "a1b2") << cfg.body;

    std::vector<HttpReply> replies = {
        s.get("/api/health"),
        s.get("/config.json"),
        s.get("/server-config"),
        s.get("/server-config/app.js"),
        postJson(s.svc(), "/api/config/test-ai", R"({"apiUrl":")" + model.url() + R"(","apiKey":"","model":"m"})"),
        postJson(s.svc(), "/api/ai/artists", R"({"seed":{"title":"t","artist":"a"},"artists":["b","c"],"count":1})"),
        s.get("/api/ai/activity"),
        s.put(R"({"aiRecommendation":{"enabled":true,"apiUrl":")" + model.url() + R"(","apiKey":"","model":"m"}})"),
    };
    ASSERT_GE(model.requestCount(), 2u);  // the key went where it belongs
    // Past the four shown characters, no stretch of the key appears anywhere.
    const std::string hidden(storedKey.substr(0, storedKey.size() - 4));
    replies.push_back(cfg);
    for (const HttpReply& r : replies) {
        for (std::size_t at = 0; at + 5 <= hidden.size(); ++at) {
            ASSERT_EQ(r.body.find(hidden.substr(at, 5)), std::string::npos) << hidden.substr(at, 5) << " in " << r.body;
        }
        for (const auto& [name, value] : r.headers) EXPECT_EQ(value.find(hidden), std::string::npos) << name;
    }
    EXPECT_EQ(cfg.body.find("a1b2"), cfg.body.find(R"("apiKeyLastFour":"a1b2")") + 18) << cfg.body;
    EXPECT_EQ(cfg.body.rfind("a1b2"), cfg.body.find("a1b2"));
}

TEST(StoredKey, AShortKeyShowsNothingOfItself) {
    ConfigService s({}, true,
                    {{"docs/config.json", savedBytes("", "", "", true, "openai", "https://h.example/v1", "sk-short", "m")}});
    const HttpReply cfg = s.get("/api/config");
    EXPECT_NE(cfg.body.find(R"("apiKeySet":true,"model")"), std::string::npos) << cfg.body;
    EXPECT_EQ(cfg.body.find("hort"), std::string::npos);
}

}  // namespace
}  // namespace melvo::testing
