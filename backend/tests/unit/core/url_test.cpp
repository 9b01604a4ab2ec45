#include "core/url.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <tuple>

namespace melvo {
namespace {

TEST(ParseHttpUrl, PartsAndProblems) {
    struct Case {
        std::string_view url;
        std::optional<AddressProblem> problem;
        std::string scheme, host, port, normalized;
        std::string origin = "", path = "", query = "";
    };
    const Case cases[] = {
        {"http://nas:4533", {}, "http", "nas", "4533", "http://nas:4533", "http://nas:4533"},
        {"HTTPS://API.Example.com/v1/chat", {}, "https", "api.example.com", "443", "https://API.Example.com/v1/chat",
         "https://API.Example.com", "/v1/chat"},
        {"http://[::1]:08080/x", {}, "http", "[::1]", "8080", "http://[::1]:08080/x", "http://[::1]:08080", "/x"},
        {"http://h/a b", {}, "http", "h", "80", "http://h/a%20b", "http://h", "/a%20b"},
        {"http://h:", {}, "http", "h", "80", "http://h:", "http://h:"},
        {"http://h/v1/?key=x#top", {}, "http", "h", "80", "http://h/v1/?key=x#top", "http://h", "/v1/", "?key=x"},
        {"http://h?", {}, "http", "h", "80", "http://h?", "http://h", "", "?"},
        {"ftp://h", AddressProblem::notHttp, "", "", "", ""},
        {"http://h:8a", AddressProblem::notHttp, "", "", "", ""},
        {"http://h\n", AddressProblem::notHttp, "", "", "", ""},
        {"http://u:p@h", AddressProblem::hasUserInfo, "", "", "", ""},
    };
    for (const auto& c : cases) {
        auto got = parseHttpUrl(c.url);
        if (c.problem) {
            ASSERT_FALSE(got) << c.url;
            EXPECT_EQ(got.error(), *c.problem) << c.url;
            continue;
        }
        ASSERT_TRUE(got) << c.url;
        EXPECT_EQ(got->scheme, c.scheme) << c.url;
        EXPECT_EQ(got->host, c.host) << c.url;
        EXPECT_EQ(got->port, c.port) << c.url;
        EXPECT_EQ(got->normalized, c.normalized) << c.url;
        EXPECT_EQ(got->origin, c.origin) << c.url;
        EXPECT_EQ(got->path, c.path) << c.url;
        EXPECT_EQ(got->query, c.query) << c.url;
    }
}

TEST(SameOrigin, SchemeHostAndPortCount) {
    struct Case {
        std::string_view a, b;
        bool same;
    };
    const Case cases[] = {
        {"http://a.example/v1/chat/completions", "http://a.example/other", true},
        {"http://a.example/x", "http://A.EXAMPLE:80/y", true},
        {"https://a.example/x", "https://a.example:443/y", true},
        {"http://a.example/x", "https://a.example/x", false},
        {"http://a.example/x", "http://b.example/x", false},
        {"http://a.example:8080/x", "http://a.example/x", false},
    };
    for (const auto& c : cases) {
        auto a = parseHttpUrl(c.a), b = parseHttpUrl(c.b);
        ASSERT_TRUE(a && b) << c.a << " " << c.b;
        EXPECT_EQ(sameOrigin(*a, *b), c.same) << c.a << " " << c.b;
    }
}

TEST(SplitHostPort, Forms) {
    auto v4 = splitHostPort("127.0.0.1:3000");
    ASSERT_TRUE(v4);
    EXPECT_EQ(v4->host, "127.0.0.1");
    EXPECT_EQ(v4->port, "3000");
    auto v6 = splitHostPort("[::1]:80");
    ASSERT_TRUE(v6);
    EXPECT_EQ(v6->host, "::1");
    auto any = splitHostPort(":9000");
    ASSERT_TRUE(any);
    EXPECT_EQ(any->host, "");
    EXPECT_EQ(any->port, "9000");
    EXPECT_FALSE(splitHostPort("nas"));
    EXPECT_FALSE(splitHostPort("::1:80"));
    EXPECT_FALSE(splitHostPort("[::1:80"));
}

TEST(FormField, DecodesTheFirstValueOfTheName) {
    const std::tuple<std::string_view, std::string_view, std::optional<std::string>> cases[] = {
        {"password=secret", "password", "secret"},
        {"a=1&password=p%C3%A4ss+word%2B%26%3D&password=second", "password", "päss word+&="},
        {"password=", "password", ""},
        {"password", "password", ""},
        {"passwordx=1&xpassword=2", "password", std::nullopt},
        {"pass%77ord=yes", "password", "yes"},
        {"", "password", std::nullopt},
        {"password=%zz", "password", std::nullopt},
    };
    for (const auto& [body, name, want] : cases) EXPECT_EQ(formField(body, name), want) << body;
}

}  // namespace
}  // namespace melvo
