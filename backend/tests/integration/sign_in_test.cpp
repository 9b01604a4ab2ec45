// The settings password against the real binary: what it guards, what stays
// open for the player, the session cookie, the allowance of tries, sign-out,
// start-up with good and bad settings, and nothing changed without it.
#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "support/http_client.hpp"
#include "support/service.hpp"

namespace melvo::testing {
namespace {

using namespace std::chrono_literals;

constexpr std::string_view password = "secret";
// PBKDF2-HMAC-SHA256 of "secret", 1000 iterations, salt "saltsalt1234" (made
// by another tool, see the unit test of the hash check).
constexpr std::string_view passwordHash =
    "$pbkdf2-sha256$i=1000$c2FsdHNhbHQxMjM0$WTsiR6vQHFrFMADw8V6kd25Ya/y7KBlm9/rgowYab5M";
constexpr std::string_view signInPath = "/server-config/sign-in";
constexpr std::string_view signOutPath = "/server-config/sign-out";
constexpr std::string_view signInRequired = R"({"error":"请先登录设置页面"})";
constexpr std::string_view signInForm = R"(action="/server-config/sign-in")";
constexpr std::string_view settingsTitle = "<title>Melvo 服务器与 AI 设置</title>";
const HeaderList formHeaders = {{"Content-Type", "application/x-www-form-urlencoded"}};

std::string form(std::string_view typed) { return "password=" + std::string(typed); }

// The static front-end and the settings password in the environment.
std::map<std::string, std::string> withPassword(const TempDir& dir) {
    dir.write("static/index.html", "<p>player</p>");
    return {{"STATIC_DIR", (dir.path() / "static").string()},
            {"MELVO_SETTINGS_PASSWORD_HASH", std::string(passwordHash)}};
}

HttpReply signIn(const Service& svc, std::string_view typed, HeaderList headers = formHeaders,
                 const std::string& source = {}) {
    return request(svc.port(), "POST", signInPath, headers, form(typed), 10s, source);
}

// The cookie pair ("melvo_settings=<id>") of a successful sign-in.
std::string sessionOf(const HttpReply& r) {
    const std::string set = r.header("Set-Cookie");
    return set.substr(0, set.find(';'));
}

// Set-Cookie's attributes after the pair, each as written.
std::set<std::string> attributesOf(const std::string& setCookie) {
    std::set<std::string> out;
    std::size_t at = setCookie.find(';');
    while (at != std::string::npos) {
        std::size_t next = setCookie.find(';', at + 1);
        std::string attr = setCookie.substr(at + 1, next == std::string::npos ? std::string::npos : next - at - 1);
        while (!attr.empty() && attr.front() == ' ') attr.erase(0, 1);
        out.insert(attr);
        at = next;
    }
    return out;
}

struct Guarded {
    std::string method;
    std::string path;
    std::optional<std::string> body;
    bool page;  // shows the sign-in form without a session
};

const std::vector<Guarded> guarded = {
    {"GET", "/server-config", std::nullopt, true},
    {"HEAD", "/server-config", std::nullopt, true},
    {"GET", "/server-config/", std::nullopt, true},
    {"GET", "/server-config/index.html", std::nullopt, true},
    {"GET", "/api/settings", std::nullopt, true},
    {"GET", "/api/settings/index.html", std::nullopt, true},
    {"GET", "/server-config/app.js", std::nullopt, false},
    {"GET", "/server-config/requests.js", std::nullopt, false},
    {"GET", "/api/config", std::nullopt, false},
    {"HEAD", "/api/config", std::nullopt, false},
    {"PUT", "/api/config", "{}", false},
    {"POST", "/api/config", "{}", false},
    {"POST", "/api/config/test-ai", "{}", false},
    {"POST", "/api/config/test-navidrome", "{}", false},
    {"GET", "/api/ai/activity", std::nullopt, false},
};

TEST(SettingsPassword, EveryGuardedPathRefusesWithoutASessionAndWorksWithOne) {
    TempDir dir;
    Service svc(withPassword(dir));
    ASSERT_TRUE(svc.started());
    const HttpReply signedIn = signIn(svc, password);
    ASSERT_EQ(signedIn.status, 303);
    const std::string session = sessionOf(signedIn);

    const std::vector<HeaderList> without = {
        {},
        {{"Cookie", "melvo_settings=" + std::string(64, 'a')}},
        {{"Cookie", "other=1; melvo_settings="}},
        {{"Cookie", "x" + session}},
    };
    for (const auto& g : guarded) {
        SCOPED_TRACE(g.method + " " + g.path);
        for (const auto& headers : without) {
            const HttpReply r = request(svc.port(), g.method, g.path, headers, g.body);
            EXPECT_EQ(r.status, 401);
            EXPECT_FALSE(r.has("Set-Cookie"));
            EXPECT_EQ(r.header("Cache-Control"), "no-store");
            if (g.page) {
                EXPECT_EQ(r.header("Content-Type"), "text/html; charset=utf-8");
                if (g.method != "HEAD") {
                    EXPECT_NE(r.body.find(signInForm), std::string::npos);
                    EXPECT_EQ(r.body.find(settingsTitle), std::string::npos);
                }
            } else if (g.method != "HEAD") {
                EXPECT_EQ(r.body, signInRequired);
            }
        }
        const HttpReply r =
            request(svc.port(), g.method, g.path, {{"Cookie", "a=b; " + session + "; c=d"}}, g.body);
        EXPECT_NE(r.status, 401) << r.body;
        EXPECT_LT(r.status, 500) << r.body;
        if (g.page && g.method != "HEAD") {
            EXPECT_NE(r.body.find(settingsTitle), std::string::npos);
        }
    }
    // What the session was used for is what it gave: a save, then its read.
    const HttpReply read = request(svc.port(), "GET", "/api/config", {{"Cookie", session}});
    EXPECT_EQ(read.status, 200);
    EXPECT_NE(read.body.find("\"canWrite\":true"), std::string::npos) << read.body;
}

TEST(SettingsPassword, WhatThePlayerNeedsStaysOpen) {
    TempDir dir;
    Service svc(withPassword(dir));
    ASSERT_TRUE(svc.started());
    const std::pair<std::string, std::string> open[] = {
        {"GET", "/config.json"},        {"HEAD", "/config.json"}, {"GET", "/api/health"},
        {"GET", "/"},                   {"GET", "/index.html"},   {"GET", "/library/albums"},
        {"GET", "/server-configs"},
    };
    for (const auto& [method, path] : open) {
        const HttpReply r = request(svc.port(), method, path);
        EXPECT_EQ(r.status, 200) << method << " " << path;
        EXPECT_FALSE(r.has("Set-Cookie")) << path;
    }
    EXPECT_EQ(get(svc.port(), "/library/albums").body, "<p>player</p>");
    // The AI endpoints answer for themselves (AI is off here), not for the password.
    for (std::string_view path : {"/api/ai/recommendations", "/api/ai/artists"}) {
        const HttpReply r = request(svc.port(), "POST", path, {{"Content-Type", "application/json"}}, "{}");
        EXPECT_EQ(r.status, 503) << path << " " << r.body;
        EXPECT_EQ(r.body.find("登录"), std::string::npos) << r.body;
    }
    EXPECT_EQ(get(svc.port(), "/api/unknown").status, 404);
}

TEST(SettingsPassword, SessionCookieIsHttpOnlyStrictAndSecureOnlyOverHttps) {
    TempDir dir;
    Service svc(withPassword(dir));
    ASSERT_TRUE(svc.started());
    const HttpReply plain = signIn(svc, password);
    ASSERT_EQ(plain.status, 303);
    EXPECT_EQ(plain.header("Location"), "/server-config");
    EXPECT_EQ(plain.header("Cache-Control"), "no-store");
    EXPECT_EQ(plain.count("Set-Cookie"), 1);
    const std::string set = plain.header("Set-Cookie");
    const std::string pair = sessionOf(plain);
    ASSERT_TRUE(pair.starts_with("melvo_settings=")) << set;
    const std::string id = pair.substr(std::string_view("melvo_settings=").size());
    EXPECT_EQ(id.size(), 64u);
    EXPECT_EQ(id.find_first_not_of("0123456789abcdef"), std::string::npos) << id;
    EXPECT_EQ(attributesOf(set), (std::set<std::string>{"Max-Age=43200", "Path=/", "HttpOnly", "SameSite=Strict"}));

    HeaderList viaOrigin = formHeaders;
    viaOrigin.push_back({"Origin", "https://127.0.0.1:" + std::to_string(svc.port())});
    viaOrigin.push_back({"Sec-Fetch-Site", "same-origin"});
    HeaderList viaProxy = formHeaders;
    viaProxy.push_back({"X-Forwarded-Proto", "https"});
    for (const HeaderList& https : {viaOrigin, viaProxy}) {
        const HttpReply r = signIn(svc, password, https);
        ASSERT_EQ(r.status, 303);
        EXPECT_EQ(attributesOf(r.header("Set-Cookie")),
                  (std::set<std::string>{"Max-Age=43200", "Path=/", "HttpOnly", "SameSite=Strict", "Secure"}));
        EXPECT_NE(sessionOf(r), pair) << "every sign-in gets a session of its own";
    }
    // A form of other fields, or none, is a wrong password; one far too large is refused.
    EXPECT_EQ(request(svc.port(), "POST", signInPath, formHeaders, "user=secret").status, 401);
    EXPECT_EQ(request(svc.port(), "POST", signInPath, formHeaders, "").status, 401);
    EXPECT_EQ(request(svc.port(), "POST", signInPath, formHeaders, form(std::string(5000, 'x'))).status, 413);
    // After a reload of the sign-in's address the browser lands on the page.
    const HttpReply again = get(svc.port(), signInPath);
    EXPECT_EQ(again.status, 303);
    EXPECT_EQ(again.header("Location"), "/server-config");
}

TEST(SettingsPassword, FiveTriesPerClientThenRefusedUntilTheWindowEnds) {
    TempDir dir;
    Service svc(withPassword(dir));
    ASSERT_TRUE(svc.started());
    for (int i = 1; i <= 5; ++i) {
        const HttpReply r = signIn(svc, "wrong", formHeaders, "127.0.0.5");
        EXPECT_EQ(r.status, 401) << "try " << i;
        EXPECT_NE(r.body.find("密码不对"), std::string::npos);
        EXPECT_NE(r.body.find(signInForm), std::string::npos);
        EXPECT_FALSE(r.has("Set-Cookie"));
    }
    // The sixth try is not looked at, right or wrong.
    const HttpReply refused = signIn(svc, password, formHeaders, "127.0.0.5");
    EXPECT_EQ(refused.status, 429);
    EXPECT_FALSE(refused.has("Set-Cookie"));
    const std::string wait = refused.header("Retry-After");
    ASSERT_FALSE(wait.empty());
    EXPECT_GE(std::stoi(wait), 890);
    EXPECT_LE(std::stoi(wait), 900);
    EXPECT_NE(refused.body.find("请 " + wait + " 秒后再试"), std::string::npos) << refused.body;
    // Another client has its own allowance.
    EXPECT_EQ(signIn(svc, password, formHeaders, "127.0.0.6").status, 303);

    // A right password ends the client's window: five more tries after it.
    for (int i = 1; i <= 4; ++i) EXPECT_EQ(signIn(svc, "wrong", formHeaders, "127.0.0.7").status, 401);
    EXPECT_EQ(signIn(svc, password, formHeaders, "127.0.0.7").status, 303);
    for (int i = 1; i <= 5; ++i) EXPECT_EQ(signIn(svc, "wrong", formHeaders, "127.0.0.7").status, 401) << i;
    EXPECT_EQ(signIn(svc, "wrong", formHeaders, "127.0.0.7").status, 429);
}

TEST(SettingsPassword, SignOutEndsTheSessionAndRemovesTheCookie) {
    TempDir dir;
    Service svc(withPassword(dir));
    ASSERT_TRUE(svc.started());
    const std::string session = sessionOf(signIn(svc, password));
    const std::string other = sessionOf(signIn(svc, password));
    ASSERT_EQ(get(svc.port(), "/api/config", {{"Cookie", session}}).status, 200);

    const HttpReply out = request(svc.port(), "POST", signOutPath, {{"Cookie", session}});
    EXPECT_EQ(out.status, 303);
    EXPECT_EQ(out.header("Location"), "/server-config");
    const std::string removal = out.header("Set-Cookie");
    EXPECT_TRUE(removal.starts_with("melvo_settings=;")) << removal;
    EXPECT_EQ(attributesOf(removal), (std::set<std::string>{"Max-Age=0", "Path=/", "HttpOnly", "SameSite=Strict"}));
    EXPECT_EQ(get(svc.port(), "/api/config", {{"Cookie", session}}).status, 401);
    EXPECT_EQ(get(svc.port(), "/api/config", {{"Cookie", other}}).status, 200) << "other sessions stay";
    // Signing out without a session is harmless.
    EXPECT_EQ(request(svc.port(), "POST", signOutPath).status, 303);
}

TEST(SettingsPassword, OtherSitesCannotPostTheForms) {
    TempDir dir;
    Service svc(withPassword(dir));
    ASSERT_TRUE(svc.started());
    const std::string session = sessionOf(signIn(svc, password));
    for (std::string_view path : {signInPath, signOutPath}) {
        HeaderList crossSite = formHeaders;
        crossSite.push_back({"Sec-Fetch-Site", "cross-site"});
        crossSite.push_back({"Cookie", session});
        EXPECT_EQ(request(svc.port(), "POST", path, crossSite, form(password)).status, 403) << path;
        HeaderList otherOrigin = formHeaders;
        otherOrigin.push_back({"Origin", "http://127.0.0.2:1"});
        EXPECT_EQ(request(svc.port(), "POST", path, otherOrigin, form(password)).status, 403) << path;
    }
    EXPECT_EQ(get(svc.port(), "/api/config", {{"Cookie", session}}).status, 200) << "not signed out";
}

TEST(SettingsPassword, NeitherThePasswordNorItsHashIsLogged) {
    TempDir dir;
    Service svc(withPassword(dir));
    ASSERT_TRUE(svc.started());
    EXPECT_EQ(signIn(svc, "guess-that-is-wrong").status, 401);
    EXPECT_EQ(signIn(svc, password).status, 303);
    ASSERT_TRUE(svc.waitForLog("设置页面已登录（127.0.0.1）"));
    const std::string log = svc.log();
    EXPECT_NE(log.find("设置页面需要密码登录"), std::string::npos) << log;
    EXPECT_NE(log.find("设置页面登录失败：密码不对（127.0.0.1）"), std::string::npos) << log;
    for (std::string_view secret : {std::string_view("guess-that-is-wrong"), password, passwordHash,
                                    std::string_view("WTsiR6vQ"), std::string_view("c2FsdHNhbHQxMjM0")})
        EXPECT_EQ(log.find(secret), std::string::npos) << secret << "\n" << log;
}

TEST(SettingsPassword, PlainPasswordWorksAndUnusableSettingsStopTheStart) {
    {
        Service svc(std::map<std::string, std::string>{{"MELVO_SETTINGS_PASSWORD", "  plain words  "}});
        ASSERT_TRUE(svc.started());
        EXPECT_EQ(signIn(svc, "plain+words").status, 303) << "white space around the variable is dropped";
        EXPECT_EQ(signIn(svc, "plain+words+").status, 401);
    }
    struct Bad {
        std::map<std::string, std::string> env;
        std::string_view logged;
    };
    const Bad bad[] = {
        {{{"MELVO_SETTINGS_PASSWORD", "plain-pw"}, {"MELVO_SETTINGS_PASSWORD_HASH", std::string(passwordHash)}},
         "只能设置一个"},
        {{{"MELVO_SETTINGS_PASSWORD_HASH", "plain-pw"}}, "MELVO_SETTINGS_PASSWORD_HASH 格式不对"},
        {{{"MELVO_SETTINGS_PASSWORD_HASH", "$pbkdf2-sha256$i=10$c2FsdHNhbHQxMjM0$WTsiR6vQHFrFMADw8V6kd25Ya"}},
         "次数"},
    };
    for (const auto& b : bad) {
        Service svc(b.env, false);
        EXPECT_EQ(svc.waitExit(5s), 1) << b.logged;
        const std::string log = svc.log();
        EXPECT_NE(log.find(b.logged), std::string::npos) << log;
        EXPECT_EQ(log.find("plain-pw"), std::string::npos) << log;
        EXPECT_EQ(log.find("WTsiR6vQ"), std::string::npos) << log;
        EXPECT_EQ(log.find("监听"), std::string::npos) << "never serves open: " << log;
    }
}

TEST(SettingsPassword, UnsetEverythingIsOpenAsBefore) {
    TempDir dir;
    dir.write("static/index.html", "<p>player</p>");
    Service svc({{"STATIC_DIR", (dir.path() / "static").string()}, {"MELVO_SETTINGS_PASSWORD", "  "}});
    ASSERT_TRUE(svc.started());
    for (const auto& g : guarded) {
        const HttpReply r = request(svc.port(), g.method, g.path, {}, g.body);
        EXPECT_NE(r.status, 401) << g.method << " " << g.path;
        EXPECT_LT(r.status, 500) << g.method << " " << g.path << " " << r.body;
        EXPECT_FALSE(r.has("Set-Cookie"));
        if (g.page && g.method != "HEAD") {
            EXPECT_NE(r.body.find(settingsTitle), std::string::npos) << g.path;
        }
    }
    // The sign-in's paths are nothing of their own: names of no settings file.
    EXPECT_EQ(get(svc.port(), signInPath).status, 404);
    EXPECT_EQ(request(svc.port(), "POST", signInPath, formHeaders, form(password)).status, 405);
    EXPECT_EQ(request(svc.port(), "POST", signOutPath).status, 405);
    EXPECT_EQ(svc.log().find("设置页面需要密码"), std::string::npos) << svc.log();
}

}  // namespace
}  // namespace melvo::testing
