#include "ai_check/endpoint_guess.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "core/text.hpp"
#include "support/page_service_rules.hpp"

namespace melvo {
namespace {

TEST(SuggestEndpoint, CommonMistakes) {
    struct Case {
        std::string url;
        std::string provider;  // as a request names it
        std::optional<std::string> want;
    };
    const Case cases[] = {
        {"https://api.example.com/v1/chat/completions", "openai", std::nullopt},
        {"https://api.example.com/v4/chat/completions", "openai", std::nullopt},
        {"https://api.example.com/v1/messages", "anthropic", std::nullopt},
        {"https://api.deepseek.com", "openai", "https://api.deepseek.com/v1/chat/completions"},
        {"https://api.deepseek.com/", "openai", "https://api.deepseek.com/v1/chat/completions"},
        {"https://relay.example/v1", "openai", "https://relay.example/v1/chat/completions"},
        {"https://relay.example/v1/", "anthropic", "https://relay.example/v1/messages"},
        {"https://relay.example/v1/chat/completions/", "openai", "https://relay.example/v1/chat/completions"},
        {"https://relay.example/v1/v1/chat/completions", "openai", "https://relay.example/v1/chat/completions"},
        {"https://api.example.com/v1/messages", "openai", "https://api.example.com/v1/chat/completions"},
        {"https://api.example.com/v1/chat/completions", "anthropic", "https://api.example.com/v1/messages"},
        {"https://api.example.com/messages", "anthropic", "https://api.example.com/v1/messages"},
        {"http://10.0.0.5:8080/api", "openai", "http://10.0.0.5:8080/api/v1/chat/completions"},
        {"https://relay.example/v1?key=x", "openai", "https://relay.example/v1/chat/completions?key=x"},
        // After a version segment only the endpoint's own name belongs.
        {"https://open.bigmodel.cn/api/paas/v4", "openai", "https://open.bigmodel.cn/api/paas/v4/chat/completions"},
        {"https://api.groq.com/openai/v1/", "openai", "https://api.groq.com/openai/v1/chat/completions"},
        {"https://generativelanguage.googleapis.com/v1beta/openai", "openai",
         "https://generativelanguage.googleapis.com/v1beta/openai/chat/completions"},
        {"https://dashscope.aliyuncs.com/compatible-mode/v1", "openai",
         "https://dashscope.aliyuncs.com/compatible-mode/v1/chat/completions"},
        {"https://open.bigmodel.cn/api/paas/v4/messages", "openai",
         "https://open.bigmodel.cn/api/paas/v4/chat/completions"},
        {"https://proxy.example/api/v2", "anthropic", "https://proxy.example/api/v2/messages"},
        {"https://proxy.example/version", "openai", "https://proxy.example/version/v1/chat/completions"},
        {"https://r.openai.azure.com/openai/deployments/gpt4o/chat/completions?api-version=2024-10-21", "openai",
         std::nullopt},
        {"https://r.openai.azure.com/openai/deployments/gpt4o/chat/completions/?api-version=2024-10-21", "openai",
         "https://r.openai.azure.com/openai/deployments/gpt4o/chat/completions?api-version=2024-10-21"},
    };
    for (const Case& c : cases) EXPECT_EQ(suggestEndpoint(c.url, parseProvider(c.provider)), c.want) << c.url << " " << c.provider;
}

TEST(ModelsUrlFor, NextToTheEndpoint) {
    const std::pair<std::string, std::string> cases[] = {
        {"https://api.example.com/v1/chat/completions", "https://api.example.com/v1/models"},
        {"https://api.example.com/v4/chat/completions", "https://api.example.com/v4/models"},
        {"https://api.example.com/v1/messages", "https://api.example.com/v1/models"},
        {"https://api.example.com/v1", "https://api.example.com/v1/models"},
        {"https://api.example.com", "https://api.example.com/v1/models"},
        {"https://generativelanguage.googleapis.com/v1beta/openai/chat/completions",
         "https://generativelanguage.googleapis.com/v1beta/openai/models"},
        {"https://open.bigmodel.cn/api/paas/v4", "https://open.bigmodel.cn/api/paas/v4/models"},
        {"https://r.openai.azure.com/openai/v1/chat/completions?api-version=preview",
         "https://r.openai.azure.com/openai/v1/models?api-version=preview"},
    };
    for (const auto& [url, want] : cases) EXPECT_EQ(modelsUrlFor(url), want) << url;
    EXPECT_FALSE(hasModelList("https://r.openai.azure.com/openai/deployments/gpt4o/chat/completions?api-version=1"));
    EXPECT_TRUE(hasModelList("https://r.openai.azure.com/openai/v1/chat/completions"));
}

TEST(PathOfOtherForm, TheOtherFormsEndpoint) {
    struct Case {
        const char* url;
        const char* provider;
        bool other;
    };
    const Case cases[] = {
        {"https://api.example/v1/chat/completions", "anthropic", true},
        {"https://api.example/chat/completions/", "anthropic", true},
        {"https://api.example/v1/messages", "anthropic", false},
        {"https://api.example/v1/messages", "openai", true},
        {"https://api.example/v1/chat/completions", "openai", false},
        {"https://api.example/v1", "anthropic", false},
        {"https://api.example/v1/messages?x=1", "openai", true},
        {"not an address/v1/messages", "openai", false},
    };
    for (const Case& c : cases) EXPECT_EQ(pathOfOtherForm(c.url, parseProvider(c.provider)), c.other) << c.url;
}

// The settings page offers the same address for the other form's path as
// soon as it is typed; for any other address the page offers nothing.
TEST(SuggestEndpoint, AgreesWithThePageOnTheOtherFormsPath) {
    for (const auto& row : testing::pageServiceCases("otherFormEndpoint")) {
        const std::string url(trimSpace(testing::caseText(row, "url")));
        const Provider provider = parseProvider(testing::caseText(row, "provider"));
        const json::Value* suggested = row.find("suggested");
        ASSERT_NE(suggested, nullptr) << url;
        EXPECT_EQ(pathOfOtherForm(url, provider), !suggested->isNull()) << url;
        if (!suggested->isNull()) {
            EXPECT_EQ(suggestEndpoint(url, provider), suggested->text()) << url;
        }
    }
}

}  // namespace
}  // namespace melvo
