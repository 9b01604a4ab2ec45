#include <optional>
#include <string>

#include <gtest/gtest.h>

#include "http/request_target.hpp"

namespace melvo {
namespace {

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

}  // namespace
}  // namespace melvo
