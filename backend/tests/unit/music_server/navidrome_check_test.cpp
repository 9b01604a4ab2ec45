#include "music_server/navidrome_check.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <utility>

namespace melvo {
namespace {

TEST(NavidromeCheck, TokenAndPingAddress) {
    // The Subsonic documentation's own example: password "sesame", salt "c19b2d".
    EXPECT_EQ(pingUrl(*parseHttpUrl("http://nas:4533/"), "a b&c", "sesame", "c19b2d"),
              "http://nas:4533/rest/ping.view?u=a%20b%26c&s=c19b2d&t=26719a1196d2a940705a59634eb18eab"
              "&v=1.16.1&c=melvo&f=json");
    EXPECT_EQ(pingUrl(*parseHttpUrl("https://music.example/navidrome?x=1"), "u", "", "s").substr(0, 52),
              "https://music.example/navidrome/rest/ping.view?u=u&s");
}

TEST(NavidromeCheck, OneMessagePerOutcome) {
    struct Case {
        const char* name;
        TransportFailure failure;
        int status;
        std::string body;
        bool ok;
        std::string contains;
        std::string version = "";
    };
    const Case cases[] = {
        {"ok", TransportFailure::none, 200,
         R"({"subsonic-response":{"status":"ok","version":"1.16.1","type":"navidrome","serverVersion":"0.53.3"}})", true,
         "navidrome 0.53.3", "navidrome 0.53.3"},
        {"wrong login", TransportFailure::none, 200,
         R"({"subsonic-response":{"status":"failed","version":"1.16.1","error":{"code":40,"message":"Wrong username or password"}}})",
         false, "用户名或密码错误", "Subsonic 1.16.1"},
        {"other error", TransportFailure::none, 200,
         R"({"subsonic-response":{"status":"failed","error":{"code":77,"message":"Something new."}}})", false,
         "错误 77）：Something new。"},
        {"known code in Chinese", TransportFailure::none, 200,
         R"({"subsonic-response":{"status":"failed","error":{"code":30,"message":"Incompatible version."}}})", false,
         "服务器版本太旧，不支持 Melvo 用的接口（错误 30）"},
        {"token refused for an outside account", TransportFailure::none, 200,
         R"({"subsonic-response":{"status":"failed","error":{"code":41,"message":"Token authentication not supported for LDAP users."}}})",
         false, "不能用密码令牌登录（错误 41）"},
        {"no permission", TransportFailure::none, 200,
         R"({"subsonic-response":{"status":"failed","error":{"code":"50","message":"User not authorized."}}})", false,
         "没有权限（错误 50）"},
        {"not subsonic", TransportFailure::none, 200, "<html>router</html>", false, "不是 Navidrome"},
        {"http status", TransportFailure::none, 404, "nope", false, "HTTP 404"},
        {"name", TransportFailure::nameNotResolved, 0, "", false, "找不到主机"},
        {"refused", TransportFailure::refused, 0, "", false, "连不上"},
        {"time-out", TransportFailure::timedOut, 0, "", false, "15 秒"},
        {"client unavailable", TransportFailure::clientUnavailable, 0, "", false, "HTTP 客户端无法启动"},
    };
    for (const Case& c : cases) {
        const NavidromeVerdict v = diagnosePing(c.failure, "", "nas:4533", c.status, c.body);
        EXPECT_EQ(v.ok, c.ok) << c.name << ": " << v.message;
        EXPECT_NE(v.message.find(c.contains), std::string::npos) << c.name << ": " << v.message;
        // Where the check ran is said once on the page, not in every result.
        EXPECT_EQ(v.message.find("浏览器"), std::string::npos) << c.name;
        EXPECT_TRUE(v.message.ends_with("。")) << c.name << ": " << v.message;
        if (!c.version.empty()) {
            EXPECT_EQ(v.serverVersion, c.version) << c.name;
        }
    }
}

TEST(NavidromeCheck, BlankSignInSaysTheServerWasReachedButNotTheAccount) {
    struct Case {
        const char* name;
        int status;
        std::string body;
        bool ok;
        std::string contains;
    };
    const std::string wrongLogin =
        R"({"subsonic-response":{"status":"failed","version":"1.16.1","type":"navidrome","serverVersion":"0.53.3",)"
        R"("error":{"code":40,"message":"Wrong username or password"}}})";
    const std::string missingParameter =
        R"({"subsonic-response":{"status":"failed","version":"1.16.1","error":{"code":10,"message":"missing u"}}})";
    const Case cases[] = {
        {"error 40", 200, wrongLogin, true, "连上了 navidrome 0.53.3，但没有填用户名和密码，所以没有检查登录。"},
        {"error 10", 200, missingParameter, true, "连上了 Subsonic 1.16.1"},
        {"not subsonic", 200, "<html></html>", false, "不是 Navidrome"},
        {"http status", 404, "nope", false, "HTTP 404"},
    };
    for (const Case& c : cases) {
        const NavidromeVerdict v = diagnosePing(TransportFailure::none, "", "nas:4533", c.status, c.body, SignIn::blank);
        EXPECT_EQ(v.ok, c.ok) << c.name << ": " << v.message;
        EXPECT_NE(v.message.find(c.contains), std::string::npos) << c.name << ": " << v.message;
        EXPECT_EQ(v.message.find("用户名或密码错误"), std::string::npos) << c.name;
    }
    const NavidromeVerdict down = diagnosePing(TransportFailure::refused, "", "nas:4533", 0, "", SignIn::blank);
    EXPECT_FALSE(down.ok);
    EXPECT_EQ(down.message.find("没有检查登录"), std::string::npos) << down.message;
}

TEST(NavidromeCheck, TheWebPageAddressSuggestsTheServerAddress) {
    const std::pair<const char*, std::optional<std::string>> cases[] = {
        {"http://nas:4533/app/", "http://nas:4533"},
        {"http://nas:4533/app", "http://nas:4533"},
        {"http://nas:4533/app/#/album/1f2e/show", "http://nas:4533"},
        {"https://music.example/navidrome/app/#/", "https://music.example/navidrome"},
        {"http://nas:4533/app/index.html", "http://nas:4533"},
        {"http://nas:4533", std::nullopt},
        {"http://nas:4533/", std::nullopt},
        {"http://nas:4533/apps/", std::nullopt},
        {"http://nas:4533/music/#/app/", std::nullopt},
        {"not an address/app/", std::nullopt},
    };
    for (const auto& [url, want] : cases) EXPECT_EQ(suggestServerUrl(url), want) << url;
}

}  // namespace
}  // namespace melvo
