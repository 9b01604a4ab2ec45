// Pure pieces of routing and start-up.
#include <gtest/gtest.h>

#include "server/request_target.hpp"
#include "server/router.hpp"
#include "server/startup.hpp"

namespace melvo {
namespace {

using namespace std::chrono_literals;

TEST(SettingsPagePath, SuffixIsRemovedWithoutRegardToASlash) {
    const std::pair<std::string_view, bool> cases[] = {
        {"/server-config", true},           {"/server-config/", true},         {"/api/settings", true},
        {"/api/settings/", true},           {"/server-config/index.html", true}, {"/api/settings/index.html", true},
        {"/server-configindex.html", true}, {"/api/settingsindex.html", true}, {"/index.html", false},
        {"index.html", false},              {"/Server-Config", false},         {"/server-config/app.js", false},
        {"/server-config/index.htmlindex.html", false},
    };
    for (auto [path, want] : cases) EXPECT_EQ(isSettingsPagePath(path), want) << path;
}

TEST(CrossSite, HostAndOriginAreComparedWithTheirPorts) {
    struct Case {
        std::vector<std::pair<std::string, std::string>> headers;
        bool crossSite;
    };
    const Case cases[] = {
        {{}, false},
        {{{"Host", "melvo.lan:3000"}, {"Origin", "http://melvo.lan:3000"}}, false},
        {{{"Host", "MELVO.lan:3000"}, {"Origin", "http://melvo.LAN:3000"}}, false},
        {{{"Host", "melvo.lan"}, {"Origin", "https://melvo.lan"}}, false},
        {{{"Host", "melvo.lan"}, {"Origin", "http://melvo.lan:80"}}, false},
        {{{"Host", "melvo.lan:3000"}, {"Origin", "http://melvo.lan:3001"}}, true},
        {{{"Host", "melvo.lan:3000"}, {"Origin", "http://other.lan:3000"}}, true},
        {{{"Host", "melvo.lan:3000"}, {"Origin", "null"}}, true},
        {{{"Origin", "http://melvo.lan"}}, true},
        {{{"Sec-Fetch-Site", "Same-Origin"}}, false},
        {{{"Sec-Fetch-Site", "same-site"}, {"Host", "a"}, {"Origin", "http://a"}}, true},
    };
    for (const auto& c : cases) {
        http::Headers h;
        for (const auto& [k, v] : c.headers) h.add(k, v);
        EXPECT_EQ(isCrossSiteRequest(h), c.crossSite) << (c.headers.empty() ? "" : c.headers.back().second);
    }
}

TEST(RequestTarget, DecodesThePathAndKeepsTheQueryRaw) {
    struct Case {
        std::string_view target;
        std::optional<std::string> path;
        std::string query;
    };
    const Case cases[] = {
        {"/api%2Fhealth?x=%41", "/api/health", "x=%41"},
        {"/a%00b", std::string("/a\0b", 4), ""},
        {"/%e4%bd%a0", "/你", ""},
        {"/%zz", std::nullopt, ""},
        {"/%4", std::nullopt, ""},
        {"/a%", std::nullopt, ""},
        {"http://host:3000/x/y?q", "/x/y", "q"},
        {"http://host", "/", ""},
        {"*", std::nullopt, ""},
        {"relative", std::nullopt, ""},
    };
    for (const auto& c : cases) {
        auto t = parseRequestTarget(c.target);
        ASSERT_EQ(t.has_value(), c.path.has_value()) << c.target;
        if (!t) continue;
        EXPECT_EQ(t->path, *c.path) << c.target;
        EXPECT_EQ(t->query, c.query) << c.target;
    }
}

TEST(Startup, AITimeoutParsing) {
    const std::pair<std::string_view, std::chrono::milliseconds> cases[] = {
        {"", 30s},      {"0", 30s},         {"-5", 30s},       {"abc", 30s},     {"1.5", 30s},
        {"10s", 30s},   {"+2500", 2500ms},  {"2500", 2500ms},  {"1", 1ms},       {"+", 30s},
        {"- 5", 30s},   {"9223372036854775808", 30s},          {"-9223372036854775808", 30s},
    };
    for (auto [text, want] : cases) EXPECT_EQ(parseAITimeout(text), want) << text;
    // In range but too long for the clock: the largest usable limit, still
    // leaving room for the client's extra 5 s.
    auto huge = parseAITimeout("9223372036854775807");
    EXPECT_GT(huge, std::chrono::hours(24 * 365));
    auto deadline = std::chrono::steady_clock::now() + clientLimit(huge);
    EXPECT_GT(deadline, std::chrono::steady_clock::now());
    EXPECT_EQ(clientLimit(2500ms), 7500ms);
}

TEST(Startup, ListenAddress) {
    EXPECT_EQ(listenAddress("", "3000"), "0.0.0.0:3000");
    EXPECT_EQ(listenAddress("", "8080"), "0.0.0.0:8080");
    EXPECT_EQ(listenAddress(":9000", "8080"), ":9000");
}

}  // namespace
}  // namespace melvo
