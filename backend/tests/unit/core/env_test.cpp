#include "core/env.hpp"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <map>
#include <string>

namespace melvo {
namespace {

TEST(EnvOrDefault, TrimmedValueOrUntouchedFallback) {
    const char* var = "MELVO_TEXT_TEST_VARIABLE";
    ::unsetenv(var);
    EXPECT_EQ(envOrDefault(var, " fallback "), " fallback ");
    EXPECT_EQ(processEnv(var), "");
    ::setenv(var, " \u3000 ", 1);
    EXPECT_EQ(envOrDefault(var, "fb"), "fb");
    ::setenv(var, "  /srv/dist/ \t", 1);
    EXPECT_EQ(envOrDefault(var, "fb"), "/srv/dist/");
    EXPECT_EQ(processEnv(var), "  /srv/dist/ \t");
    ::unsetenv(var);
}

TEST(EnvOrDefault, ReadsThroughTheGivenLookup) {
    const std::map<std::string, std::string, std::less<>> vars = {{"A", "  a "}, {"B", " "}};
    const EnvLookup env = [&](std::string_view name) {
        auto it = vars.find(name);
        return it == vars.end() ? std::string() : it->second;
    };
    EXPECT_EQ(envOrDefault(env, "A", "x"), "a");
    EXPECT_EQ(envOrDefault(env, "B", "x"), "x");
    EXPECT_EQ(envOrDefault(env, "C", " x "), " x ");
}

}  // namespace
}  // namespace melvo
