#include "ai_check/provider_presets.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ai_check/endpoint_guess.hpp"
#include "config/effective_settings.hpp"
#include "core/url.hpp"

namespace melvo {
namespace {

TEST(ProviderPresets, TheBuiltInListCoversTheCommonProviders) {
    std::vector<std::string> ids;
    for (const ProviderPreset& p : providerPresets()) ids.push_back(p.id);
    EXPECT_EQ(ids, (std::vector<std::string>{"openai", "deepseek", "siliconflow", "dashscope", "zhipu", "moonshot",
                                             "volcengine", "openrouter", "gemini", "anthropic", "ollama", "lmstudio",
                                             "other"}));
}

// Each address is one the check takes as it is: no suggestion, no path of
// the other form, a key needed exactly where the preset says, and its host
// recognised as the provider's.
TEST(ProviderPresets, TheCheckAgreesWithEveryAddress) {
    for (const ProviderPreset& p : providerPresets()) {
        SCOPED_TRACE(p.id);
        EXPECT_FALSE(p.name.empty());
        ASSERT_TRUE(p.addresses.contains(p.format)) << "the preset's own format has an address";
        for (const auto& [form, address] : p.addresses) {
            if (address.empty()) {
                EXPECT_EQ(p.id, "other") << "only the catch-all leaves the address to the owner";
                continue;
            }
            SCOPED_TRACE(address);
            EXPECT_TRUE(parseHttpUrl(address).ok());
            EXPECT_EQ(suggestEndpoint(address, form), std::nullopt);
            EXPECT_FALSE(pathOfOtherForm(address, form));
            EXPECT_EQ(keyOptionalFor(address), p.keyless);
            EXPECT_TRUE(address.starts_with(p.keyless ? "http://" : "https://"));
            if (!p.hosts.empty()) {
                EXPECT_EQ(presetForAddress(address), &p);
            }
        }
    }
}

TEST(ProviderPresets, AddressesAreRecognisedByTheProvidersOwnDomains) {
    const auto name = [](std::string_view url) {
        const ProviderPreset* p = presetForAddress(url);
        return p ? p->id : std::string("<none>");
    };
    EXPECT_EQ(name("https://platform.deepseek.com/api_keys"), "deepseek");
    EXPECT_EQ(name("https://API.DeepSeek.com./anthropic"), "deepseek");
    EXPECT_EQ(name("https://platform.openai.com/settings/organization/api-keys"), "openai");
    EXPECT_EQ(name("https://bailian.console.aliyun.com/?tab=model#/api-key"), "dashscope");
    EXPECT_EQ(name("https://evil-deepseek.com/v1"), "<none>");
    EXPECT_EQ(name("https://deepseek.com.example.net/v1"), "<none>");
    EXPECT_EQ(name("http://localhost:11434/v1/chat/completions"), "<none>");
    EXPECT_EQ(name("not a url"), "<none>");
}

TEST(ReadProviderPresets, RefusesEntriesItCannotUse) {
    EXPECT_TRUE(readProviderPresets(R"({"presets":[]})").has_value());
    const auto ok = readProviderPresets(
        R"({"presets":[{"id":"a","name":"A","format":"anthropic","addresses":{"anthropic":"https://a/v1/messages"},)"
        R"("hosts":["A.example"],"keyless":true}]})");
    ASSERT_TRUE(ok.has_value());
    ASSERT_EQ(ok->size(), 1u);
    EXPECT_EQ((*ok)[0].format, Provider::anthropic);
    EXPECT_EQ((*ok)[0].hosts, std::vector<std::string>{"a.example"});
    EXPECT_TRUE((*ok)[0].keyless);
    for (const char* bad : {"[]", "{}", R"({"presets":[{"id":"a","name":"A","format":"gemini","addresses":{}}]})",
                            R"({"presets":[{"name":"A","format":"openai","addresses":{}}]})",
                            R"({"presets":[{"id":"a","name":"A","format":"openai","addresses":{"x":"u"}}]})"}) {
        EXPECT_FALSE(readProviderPresets(bad).has_value()) << bad;
    }
}

}  // namespace
}  // namespace melvo
