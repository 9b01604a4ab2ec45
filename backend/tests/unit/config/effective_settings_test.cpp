#include "config/effective_settings.hpp"

#include <gtest/gtest.h>

#include <map>
#include <string>

namespace melvo {
namespace {

using Vars = std::map<std::string, std::string>;

EnvLookup envOf(Vars vars) {
    return [vars = std::move(vars)](std::string_view name) {
        auto it = vars.find(std::string(name));
        return it == vars.end() ? std::string() : it->second;
    };
}

FileConfig sectionOf(FileAiConfig ai) {
    FileConfig c;
    c.ai = std::move(ai);
    return c;
}

TEST(EnvBool, OnlyTheFourWordsAreTrue) {
    for (const char* yes : {"1", "on", "yes", "true", " TRUE ", "Yes", "\tOn\n", "\xE3\x80\x80true"}) {
        EXPECT_TRUE(envBool(yes)) << yes;
    }
    for (const char* no : {"", "0", "2", "y", "enabled", "false", "off", "no", "t rue", "\xEF\xBB\xBFtrue"}) {
        EXPECT_FALSE(envBool(no)) << no;
    }
}

TEST(FirstNonEmpty, SkipsBlankAndTrims) {
    EXPECT_EQ(firstNonEmpty({"  ", "\xC2\xA0", " b ", "c"}), "b");
    EXPECT_EQ(firstNonEmpty({" ", ""}), "");
    EXPECT_EQ(firstNonEmpty({}), "");
}

const FileAiConfig completeSection{.apiUrl = "https://api/v1/chat/completions", .apiKey = "k", .model = "m"};

struct SwitchCase {
    std::string name;
    FileConfig file;
    Vars env;
    bool enabled;
    bool usable;
};

class ResolveSwitch : public ::testing::TestWithParam<SwitchCase> {};

TEST_P(ResolveSwitch, DecidesEnabled) {
    const SwitchCase& c = GetParam();
    const AiSettings s = resolveAiConfig(c.file, envOf(c.env));
    EXPECT_EQ(s.enabled, c.enabled);
    EXPECT_EQ(aiUsable(s), c.usable);
}

FileAiConfig with(FileAiConfig base, std::optional<bool> enabled) {
    base.enabled = enabled;
    return base;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ResolveSwitch,
    ::testing::Values(
        SwitchCase{"NoSectionNoVariables", {}, {}, false, false},
        SwitchCase{"NoSectionEnvOnly", {}, {{"AI_ENABLED", "1"}}, true, false},
        SwitchCase{"NoSectionEnvComplete",
                   {},
                   {{"AI_ENABLED", "yes"}, {"AI_API_URL", "u"}, {"AI_API_KEY", "k"}, {"AI_MODEL", "m"}},
                   true,
                   true},
        SwitchCase{"SectionTrueIncomplete", sectionOf({.enabled = true}), {}, true, false},
        SwitchCase{"SectionFalseOverridesEnvAndComplete", sectionOf(with(completeSection, false)),
                   {{"AI_ENABLED", "1"}}, false, false},
        SwitchCase{"CompleteWithoutSwitch", sectionOf(completeSection), {}, true, true},
        SwitchCase{"IncompleteWithoutSwitchFollowsEnv", sectionOf({.apiUrl = "u"}), {{"AI_ENABLED", "on"}}, true,
                   false},
        SwitchCase{"EnvModelDoesNotCompleteSection", sectionOf({.apiUrl = "u", .apiKey = "k"}),
                   {{"AI_MODEL", "m"}}, false, false},
        SwitchCase{"BlankUrlDoesNotCount", sectionOf({.apiUrl = "   ", .apiKey = "k", .model = "m"}),
                   {{"AI_API_URL", "u"}}, false, false},
        SwitchCase{"SwitchOnFilledFromEnv", sectionOf({.enabled = true, .model = "m"}),
                   {{"AI_API_URL", "u"}, {"AI_API_KEY", "k"}}, true, true},
        // A model on the home network is complete without a key; one
        // elsewhere is not.
        SwitchCase{"LocalModelWithoutKey",
                   sectionOf({.apiUrl = "http://192.168.1.20:11434/v1/chat/completions", .model = "m"}), {}, true,
                   true},
        SwitchCase{"PublicModelWithoutKey",
                   sectionOf({.apiUrl = "https://api.example.com/v1/chat/completions", .model = "m"}), {}, false,
                   false},
        SwitchCase{"LocalModelFromEnvWithoutKey", {},
                   {{"AI_ENABLED", "1"}, {"AI_API_URL", "http://localhost:11434/v1/chat/completions"},
                    {"AI_MODEL", "m"}},
                   true, true}),
    [](const ::testing::TestParamInfo<SwitchCase>& info) { return info.param.name; });

TEST(KeyOptionalFor, OnlyAddressesOnThisMachineOrTheHomeNetwork) {
    const std::pair<std::string_view, bool> cases[] = {
        {"http://127.0.0.1:11434/v1/chat/completions", true}, {"http://localhost:1234/v1/chat/completions", true},
        {"http://[::1]:8080/v1/messages", true},             {"https://192.168.1.20/v1/chat/completions", true},
        {"http://nas.local:11434/v1", true},                 {"http://ollama:11434/v1/chat/completions", true},
        {"https://api.example.com/v1/chat/completions", false}, {"http://8.8.8.8/v1/chat/completions", false},
        {"192.168.1.20:11434/v1", false},                    {"", false},
    };
    for (const auto& [url, optional] : cases) EXPECT_EQ(keyOptionalFor(url), optional) << url;
}

TEST(ResolveAiConfig, NoSectionNoVariablesGivesDefaults) {
    const AiSettings s = resolveAiConfig({}, envOf({}));
    EXPECT_FALSE(s.enabled);
    EXPECT_EQ(s.provider, Provider::openAi);
    EXPECT_EQ(s.apiUrl, "");
    EXPECT_EQ(s.apiKey, "");
    EXPECT_EQ(s.model, "");
}

TEST(ResolveAiConfig, FileWinsPerFieldAndEverythingIsTrimmed) {
    const FileConfig file = sectionOf({.provider = " anthropic ", .apiUrl = "  ", .apiKey = " fk ", .model = ""});
    const AiSettings s = resolveAiConfig(
        file, envOf({{"AI_PROVIDER", "x"}, {"AI_API_URL", " eu "}, {"AI_API_KEY", "ek"}, {"AI_MODEL", " em\n"}}));
    // The address comes from the environment, and so does the provider: its
    // word "x" names no form of its own, so the file's "anthropic" loses.
    EXPECT_EQ(s.provider, Provider::openAi);
    EXPECT_EQ(s.apiUrl, "eu");
    EXPECT_EQ(s.apiKey, "fk");
    EXPECT_EQ(s.model, "em");
}

TEST(ResolveAiConfig, ProviderFallsBackToTheOpenAiForm) {
    EXPECT_EQ(resolveAiConfig(sectionOf({.provider = "  "}), envOf({})).provider, Provider::openAi);
    // Only the word as config.json writes it names the Anthropic form.
    EXPECT_EQ(resolveAiConfig(sectionOf({}), envOf({{"AI_PROVIDER", " Anthropic "}})).provider, Provider::openAi);
    EXPECT_EQ(resolveAiConfig(sectionOf({}), envOf({{"AI_PROVIDER", " anthropic "}})).provider, Provider::anthropic);
    EXPECT_EQ(resolveAiConfig({}, envOf({{"AI_PROVIDER", " \t"}})).provider, Provider::openAi);
}

TEST(ResolveAiConfig, ProviderComesFromWhereTheAddressComesFrom) {
    struct Case {
        const char* name;
        FileAiConfig section;
        Vars env;
        std::string provider;
    };
    const Case cases[] = {
        {"file address: the file's word", {.provider = "anthropic", .apiUrl = "http://f/v1/messages"},
         {{"AI_PROVIDER", "openai"}, {"AI_API_URL", "http://e/v1/chat/completions"}}, "anthropic"},
        {"file address, no word in the file: the environment's", {.apiUrl = "http://f/v1/messages"},
         {{"AI_PROVIDER", "anthropic"}}, "anthropic"},
        {"environment address: the environment's word over the template's", {.provider = "openai"},
         {{"AI_PROVIDER", "anthropic"}, {"AI_API_URL", "http://e/v1/messages"}}, "anthropic"},
        {"environment address, no word there: the file's", {.provider = "anthropic"},
         {{"AI_API_URL", "http://e/v1/messages"}}, "anthropic"},
        {"nothing anywhere", {}, {}, "openai"},
    };
    for (const Case& c : cases) {
        FileConfig file;
        file.ai = c.section;
        EXPECT_EQ(providerName(resolveAiConfig(file, envOf(c.env)).provider), c.provider) << c.name;
    }
}

TEST(ResolveAiConfig, EnvironmentKeyOnlyForItsOwnServer) {
    const Vars env = {{"AI_API_URL", "https://env.example/v1/chat/completions"}, {"AI_API_KEY", "sk-ENV"}};
    struct Case {
        const char* name;
        FileAiConfig section;
        Vars env;
        std::string key;
        bool withheld;
    };
    const Case cases[] = {
        {"no address of the file's own", {}, env, "sk-ENV", false},
        {"the same server under another path", {.apiUrl = "https://ENV.example:443/other"}, env, "sk-ENV", false},
        {"another host", {.apiUrl = "https://other.example/v1/chat/completions"}, env, "", true},
        {"another scheme", {.apiUrl = "http://env.example/v1/chat/completions"}, env, "", true},
        {"another port", {.apiUrl = "https://env.example:8443/v1/chat/completions"}, env, "", true},
        {"no AI_API_URL to belong to", {.apiUrl = "https://env.example/v1"}, {{"AI_API_KEY", "sk-ENV"}}, "", true},
        {"the file's own key goes anywhere", {.apiUrl = "https://other.example/v1", .apiKey = "sk-FILE"}, env,
         "sk-FILE", false},
        {"no key in the environment", {.apiUrl = "https://other.example/v1"}, {{"AI_API_URL", "https://env.example"}},
         "", false},
    };
    for (const Case& c : cases) {
        const AiSettings s = resolveAiConfig(sectionOf(c.section), envOf(c.env));
        EXPECT_EQ(s.apiKey, c.key) << c.name;
        EXPECT_EQ(s.envKeyWithheld, c.withheld) << c.name;
    }
}

TEST(ResolveAiConfig, IgnoresNavidromeFields) {
    FileConfig file;
    file.serverUrl = "s";
    file.username = "u";
    file.password = "p";
    const AiSettings s = resolveAiConfig(file, envOf({}));
    EXPECT_EQ(s.apiUrl, "");
    EXPECT_FALSE(s.enabled);
}

TEST(EffectiveNavidrome, FileWinsWhenNotBlank) {
    FileConfig file;
    file.serverUrl = "  ";
    file.username = " fileuser ";
    const Vars env = {{"NAVIDROME_URL", " http://env:4533 "}, {"NAVIDROME_USERNAME", "envuser"},
                      {"NAVIDROME_PASSWORD", " pw "}};
    NavidromeSettings n = effectiveNavidrome(file, envOf(env));
    EXPECT_EQ(n.serverUrl, "http://env:4533");
    EXPECT_EQ(n.username, "fileuser");
    EXPECT_EQ(n.password, "pw");

    file.serverUrl = "http://file:4533";
    EXPECT_EQ(effectiveNavidrome(file, envOf(env)).serverUrl, "http://file:4533");
}

TEST(EffectiveNavidrome, TheEnvironmentsPasswordStaysOnItsServer) {
    const Vars env = {{"NAVIDROME_URL", "http://env:4533/"}, {"NAVIDROME_PASSWORD", "pw"}};
    struct Case {
        std::string fileUrl;
        std::string filePassword;
        std::string password;
        bool withheld;
    };
    for (const Case& c : std::vector<Case>{
             {"", "", "pw", false},                           // the address in effect is NAVIDROME_URL
             {"http://ENV:4533/music", "", "pw", false},      // same server, another path
             {"http://env:4534", "", "", true},               // another port
             {"https://env:4533", "", "", true},              // another scheme
             {"http://nas:4533", "", "", true},               // another host
             {"http://nas:4533", "own", "own", false},        // the file's own password goes with its address
             {"not an address", "", "", true},
         }) {
        FileConfig file;
        file.serverUrl = c.fileUrl;
        file.password = c.filePassword;
        const NavidromeSettings n = effectiveNavidrome(file, envOf(env));
        EXPECT_EQ(n.password, c.password) << c.fileUrl;
        EXPECT_EQ(n.envPasswordWithheld, c.withheld) << c.fileUrl;
    }
}

}  // namespace
}  // namespace melvo
