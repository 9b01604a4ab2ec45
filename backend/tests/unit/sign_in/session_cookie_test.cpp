#include "sign_in/session_cookie.hpp"

#include <gtest/gtest.h>

namespace melvo {
namespace {

http::Headers headersOf(std::initializer_list<std::pair<std::string_view, std::string_view>> fields) {
    http::Headers h;
    for (auto [name, value] : fields) h.add(name, value);
    return h;
}

TEST(SessionCookie, EveryValueOfTheNameInEveryCookieField) {
    const auto h = headersOf({{"Cookie", "a=1; melvo_settings=one;other=2"},
                              {"cookie", " melvo_settings = \"two\" ;melvo_settingsx=no; xmelvo_settings=no"},
                              {"Cookie", "melvo_settings"},
                              {"Set-Cookie", "melvo_settings=reply"}});
    const auto values = cookieValues(h, sessionCookieName);
    ASSERT_EQ(values.size(), 2u);
    EXPECT_EQ(values[0], "one");
    EXPECT_EQ(values[1], "two");
    EXPECT_TRUE(cookieValues(headersOf({}), sessionCookieName).empty());
}

TEST(SessionCookie, AttributesAndRemoval) {
    EXPECT_EQ(sessionCookie("abc", 43200, false), "melvo_settings=abc; Max-Age=43200; Path=/; HttpOnly; SameSite=Strict");
    EXPECT_EQ(sessionCookie("abc", 60, true), "melvo_settings=abc; Max-Age=60; Path=/; HttpOnly; SameSite=Strict; Secure");
    EXPECT_EQ(removedSessionCookie(false), "melvo_settings=; Max-Age=0; Path=/; HttpOnly; SameSite=Strict");
    EXPECT_EQ(removedSessionCookie(true), "melvo_settings=; Max-Age=0; Path=/; HttpOnly; SameSite=Strict; Secure");
}

TEST(SessionCookie, HttpsFromTheBrowsersOriginOrTheProxysHeader) {
    const std::pair<http::Headers, bool> cases[] = {
        {headersOf({}), false},
        {headersOf({{"Origin", "https://melvo.example"}}), true},
        {headersOf({{"Origin", " HTTPS://melvo.example"}}), true},
        {headersOf({{"Origin", "http://melvo.example"}}), false},
        {headersOf({{"Origin", "null"}}), false},
        {headersOf({{"X-Forwarded-Proto", "https"}}), true},
        {headersOf({{"X-Forwarded-Proto", "HTTPS"}}), true},
        {headersOf({{"X-Forwarded-Proto", " https , http"}}), true},
        {headersOf({{"X-Forwarded-Proto", "http, https"}}), false},
        {headersOf({{"X-Forwarded-Proto", "http"}}), false},
        {headersOf({{"Origin", "http://melvo.example"}, {"X-Forwarded-Proto", "https"}}), true},
        {headersOf({{"Origin", "https://melvo.example"}, {"X-Forwarded-Proto", "http"}}), true},
    };
    for (const auto& [headers, want] : cases) {
        std::string shown;
        for (const auto& f : headers.fields()) shown += f.name + ": " + f.value + "; ";
        EXPECT_EQ(cameOverHttps(headers), want) << shown;
    }
}

}  // namespace
}  // namespace melvo
