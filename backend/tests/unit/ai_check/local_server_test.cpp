#include "ai_check/local_server.hpp"

#include <gtest/gtest.h>

namespace melvo {
namespace {

TEST(NativeLocalServer, AddressesOfTheNativeApi) {
    struct Case {
        std::string url;
        std::optional<std::string> endpoint;
    };
    const Case cases[] = {
        {"http://127.0.0.1:11434/api/chat", "http://127.0.0.1:11434/v1/chat/completions"},
        {"http://nas.local:8080/api/generate/", "http://nas.local:8080/v1/chat/completions"},
        {"https://box:443/ollama/api/tags?x=1", "https://box:443/v1/chat/completions"},
        {"http://127.0.0.1:11434/v1/chat/completions", std::nullopt},
        {"http://127.0.0.1:11434/api/chatty", std::nullopt},
        {"http://127.0.0.1:11434", std::nullopt},
        {"not an address /api/chat", std::nullopt},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(openAiEndpointForNative(c.url), c.endpoint) << c.url;
        EXPECT_EQ(nativeApiPath(c.url).has_value(), c.endpoint.has_value()) << c.url;
    }
    EXPECT_EQ(nativeApiPath("http://h:1/api/generate"), "/api/generate");
}

TEST(ModelListed, ANameWithoutTagIsItsLatest) {
    const std::vector<std::string> ids = {"llama3.2:3b", "qwen3:latest", "gpt-4o"};
    EXPECT_TRUE(modelListed(ids, "qwen3"));
    EXPECT_TRUE(modelListed(ids, "qwen3:latest"));
    EXPECT_TRUE(modelListed(ids, "gpt-4o"));
    EXPECT_FALSE(modelListed(ids, "llama3.2"));
    EXPECT_FALSE(modelListed(ids, "qwen3:8b"));
    EXPECT_FALSE(modelListed(ids, ""));
}

}  // namespace
}  // namespace melvo
