#include "outbound/proxy.hpp"

#include <gtest/gtest.h>

#include <map>
#include <string>

namespace melvo {
namespace {

TEST(ChooseProxy, FollowsTheUsualVariables) {
    using Vars = std::map<std::string, std::string, std::less<>>;
    struct Case {
        std::string_view url;
        Vars vars;
        std::string_view proxy;
        std::string_view noProxy = "";
    };
    const Case cases[] = {
        {"http://model.example/v1", {{"HTTP_PROXY", "http://p:8"}}, "http://p:8"},
        {"http://model.example/v1", {{"http_proxy", "http://low:8"}}, "http://low:8"},
        {"http://model.example/v1", {{"HTTP_PROXY", "http://up:8"}, {"http_proxy", "http://low:8"}}, "http://up:8"},
        {"http://model.example/v1", {{"HTTP_PROXY", "  "}, {"http_proxy", "http://low:8"}}, "http://low:8"},
        {"https://model.example/v1", {{"HTTP_PROXY", "http://p:8"}}, ""},
        {"https://model.example/v1", {{"HTTPS_PROXY", "http://s:8"}}, "http://s:8"},
        {"https://model.example/v1", {{"https_proxy", "s:8"}}, "s:8"},
        {"HTTPS://model.example/v1", {{"HTTPS_PROXY", "http://s:8"}}, "http://s:8"},
        {"http://model.example/v1", {{"HTTPS_PROXY", "http://s:8"}}, ""},
        {"http://localhost:8080/v1", {{"HTTP_PROXY", "http://p:8"}}, ""},
        {"http://LOCALHOST/v1", {{"HTTP_PROXY", "http://p:8"}}, ""},
        {"http://127.0.0.1/v1", {{"HTTP_PROXY", "http://p:8"}}, ""},
        {"http://127.9.8.7/v1", {{"HTTP_PROXY", "http://p:8"}}, ""},
        {"http://[::1]:80/v1", {{"HTTP_PROXY", "http://p:8"}}, ""},
        {"http://128.0.0.1/v1", {{"HTTP_PROXY", "http://p:8"}}, "http://p:8"},
        {"http://model.example/v1", {{"HTTP_PROXY", "http://p:8"}, {"NO_PROXY", "model.example"}}, "http://p:8",
         "model.example"},
        {"http://model.example/v1", {{"no_proxy", ".example"}}, "", ".example"},
        {"http://model.example/v1", {{"NO_PROXY", "a"}, {"no_proxy", "b"}}, "", "a"},
        {"http://model.example/v1", {}, ""},
    };
    for (const auto& c : cases) {
        auto choice = chooseProxy(c.url, [&](std::string_view name) {
            auto it = c.vars.find(name);
            return it == c.vars.end() ? std::string() : it->second;
        });
        EXPECT_EQ(choice.proxy, c.proxy) << c.url;
        EXPECT_EQ(choice.noProxy, c.noProxy) << c.url;
    }
}

}  // namespace
}  // namespace melvo
