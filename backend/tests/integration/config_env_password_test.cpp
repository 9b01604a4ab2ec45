// The password from NAVIDROME_PASSWORD belongs to NAVIDROME_URL's server
// (scheme, host and port), as the AI key to AI_API_URL's: a file that names
// another music server without a password of its own has no password at all,
// neither in /config.json nor in the music-server check.
#include <gtest/gtest.h>

#include <string>

#include "support/config_fixture.hpp"
#include "support/fake_model_server.hpp"

namespace melvo::testing {
namespace {

const std::string withheldLog = "环境变量 NAVIDROME_PASSWORD 只属于 NAVIDROME_URL 的服务器，不会发往配置文件里的地址 ";

ScriptedReply pingAnswer(const RecordedRequest&) {
    return ScriptedReply::json(200, R"({"subsonic-response":{"status":"ok","version":"1.16.1",)"
                                    R"("type":"navidrome","serverVersion":"0.53.3"}})");
}

class EnvPassword : public ::testing::Test {
protected:
    void SetUp() override {
        envServer.setHandler(pingAnswer);
        other.setHandler(pingAnswer);
    }
    FakeModelServer envServer;  // where NAVIDROME_URL points
    FakeModelServer other;

    std::unique_ptr<ConfigService> start(const std::string& fileServerUrl) const {
        return std::make_unique<ConfigService>(
            Env{{"NAVIDROME_URL", envServer.url("")}, {"NAVIDROME_USERNAME", "owner"}, {"NAVIDROME_PASSWORD", "pw-ENV"}},
            true, std::map<std::string, std::string>{{"docs/config.json", R"({"serverUrl":")" + fileServerUrl + R"("})"}});
    }
};

std::string passwordIn(const HttpReply& r, std::initializer_list<std::string_view> path) {
    return member(parseReply(r), path).text();
}

HttpReply check(const ConfigService& s, const std::string& url) {
    return request(s.port(), "POST", "/api/config/test-navidrome", {{"Content-Type", "application/json"}},
                   R"({"serverUrl":")" + url + R"(","username":"owner","password":""})");
}

TEST_F(EnvPassword, StaysWithItsServerWhenTheFileNamesAnother) {
    auto s = start(other.url(""));
    EXPECT_EQ(passwordIn(s->get("/config.json"), {"password"}), "");
    EXPECT_EQ(passwordIn(s->get("/config.json"), {"serverUrl"}), other.url(""));
    EXPECT_EQ(passwordIn(s->get("/api/config"), {"config", "password"}), "");

    const HttpReply r = check(*s, other.url(""));
    EXPECT_EQ(field(r, "ok"), "false") << r.body;
    EXPECT_NE(field(r, "message").find("请填写密码"), std::string::npos) << r.body;
    EXPECT_EQ(other.requestCount(), 0u);
    EXPECT_TRUE(s->svc().waitForLog(withheldLog + "http://127.0.0.1:" + std::to_string(other.port()) + "\n"));
}

TEST_F(EnvPassword, StillGoesToItsOwnServerWhateverThePath) {
    for (const std::string& fileUrl : {envServer.url("/music"), std::string()}) {
        auto s = start(fileUrl);
        EXPECT_EQ(passwordIn(s->get("/config.json"), {"password"}), "pw-ENV") << fileUrl;
        const HttpReply r = check(*s, envServer.url(""));
        EXPECT_EQ(field(r, "ok"), "true") << r.body;
        ASSERT_GE(envServer.requestCount(), 1u);
        EXPECT_NE(envServer.requests().back().target.find("&t="), std::string::npos);
        EXPECT_EQ(s->log().find(withheldLog), std::string::npos);
    }
    EXPECT_EQ(other.requestCount(), 0u);
}

}  // namespace
}  // namespace melvo::testing
