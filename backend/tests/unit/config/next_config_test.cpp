#include "config/next_config.hpp"

#include <gtest/gtest.h>

#include "core/json_reader.hpp"

#include <map>
#include <string>

namespace melvo {
namespace {

EnvLookup envOf(std::map<std::string, std::string, std::less<>> vars) {
    return [vars = std::move(vars)](std::string_view name) {
        auto it = vars.find(name);
        return it == vars.end() ? std::string() : it->second;
    };
}

FileConfig withSection(std::string apiUrl, std::string apiKey) {
    FileConfig c;
    c.ai = FileAiConfig{.enabled = true, .provider = "openai", .apiUrl = std::move(apiUrl), .apiKey = std::move(apiKey)};
    return c;
}

std::map<std::string, std::string, std::less<>> envKeyFor(const std::string& url) {
    return {{"AI_API_URL", url}, {"AI_API_KEY", "sk-ENV"}};
}

TEST(NextConfig, EmptyKeyFieldKeepsTheKeyOnlyForTheSameServer) {
    const std::string a = "http://a.example/v1/chat/completions";
    const std::string b = "http://b.example/v1/chat/completions";
    const std::string local = "http://192.168.1.20:11434/v1/chat/completions";
    const std::string refused = std::string(keyNeedsRetypingMessage);
    const std::string refusedLocal = std::string(keyNeedsRetypingLocalMessage);
    struct Case {
        std::string name;
        std::string sent;
        bool clear;
        FileConfig stored;
        FileConfig next;
        std::map<std::string, std::string, std::less<>> env;
        std::string key;  // the key written, or the refusal
    };
    const Case cases[] = {
        {"SameAddress", "", false, withSection(a, "sk-OWNER"), withSection(a, ""), {}, "sk-OWNER"},
        {"OtherPathSameServer", "", false, withSection(a, "sk-OWNER"), withSection("http://a.example/v2", ""), {},
         "sk-OWNER"},
        {"OtherHost", "", false, withSection(a, "sk-OWNER"), withSection(b, ""), {}, refused},
        {"OtherHostWithTypedKey", "sk-NEW", false, withSection(a, "sk-OWNER"), withSection(b, "sk-NEW"), {}, "sk-NEW"},
        {"ClearWithEmptyField", "", true, withSection(a, "sk-OWNER"), withSection(b, ""), {}, ""},
        {"ClearWithTypedKey", "sk-NEW", true, withSection(a, "sk-OWNER"), withSection(a, "sk-NEW"), {}, "sk-NEW"},
        {"NoKeyStored", "", false, withSection(a, ""), withSection(b, ""), {}, ""},
        {"NoSectionStored", "", false, FileConfig{}, withSection(b, ""), {}, ""},
        {"BlankKeyStoredKeepsItsForm", "", false, withSection(a, " "), withSection(b, ""), {}, " "},
        // The addresses compared are the effective ones: a blank file value
        // means the environment's address.
        {"StoredFromEnvironmentSameServer", "", false, withSection("", "sk-OWNER"), withSection(a, ""),
         {{"AI_API_URL", "http://a.example/v1/x"}}, "sk-OWNER"},
        {"StoredFromEnvironmentOtherServer", "", false, withSection("", "sk-OWNER"), withSection(b, ""),
         {{"AI_API_URL", a}}, refused},
        {"NewFromEnvironmentSameServer", "", false, withSection(a, "sk-OWNER"), withSection("", ""),
         {{"AI_API_URL", a}}, "sk-OWNER"},
        {"NewBlankWithoutEnvironment", "", false, withSection(a, "sk-OWNER"), withSection("", ""), {}, refused},
        {"NoAddressAnywhere", "", false, withSection("", "sk-OWNER"), withSection("", ""), {}, "sk-OWNER"},
        // AI_API_KEY belongs to AI_API_URL's server: a file left without a
        // key of its own may not pair it with another one.
        {"EnvironmentKeyOtherServer", "", false, FileConfig{}, withSection(b, ""), envKeyFor(a), refused},
        // An explicit clear is saved: the variable's key stays withheld from
        // that server at call time, so no key leaves either way.
        {"EnvironmentKeyOtherServerClearingTheFilesKey", "", true, withSection(b, "sk-OWNER"), withSection(b, ""),
         envKeyFor(a), ""},
        {"EnvironmentKeyOtherServerClearingWithNoKeyStored", "", true, FileConfig{}, withSection(b, ""), envKeyFor(a),
         ""},
        {"EnvironmentKeyOtherServerWithoutItsAddress", "", false, FileConfig{}, withSection(b, ""),
         {{"AI_API_KEY", "sk-ENV"}}, refused},
        {"EnvironmentKeyOtherServerWithTypedKey", "sk-NEW", false, FileConfig{}, withSection(b, "sk-NEW"),
         envKeyFor(a), "sk-NEW"},
        {"EnvironmentKeyOtherServerWithTheFilesKey", "", false, withSection(b, "sk-OWNER"), withSection(b, ""),
         envKeyFor(a), "sk-OWNER"},
        {"EnvironmentKeyItsOwnServer", "", false, FileConfig{}, withSection("http://a.example/v2", ""), envKeyFor(a),
         ""},
        {"EnvironmentKeyItsOwnAddress", "", true, withSection(b, "sk-OWNER"), withSection("", ""), envKeyFor(a), ""},
        // A model on the home network may go without a key: the variable's
        // key, which is not lost, no longer asks for one; a stored key of
        // another server is still the owner's to remove.
        {"EnvironmentKeyOtherServerLocalModel", "", false, FileConfig{}, withSection(local, ""), envKeyFor(a), ""},
        {"StoredKeyOtherServerLocalModel", "", false, withSection(a, "sk-OWNER"), withSection(local, ""), {},
         refusedLocal},
        {"StoredKeyOtherServerLocalModelCleared", "", true, withSection(a, "sk-OWNER"), withSection(local, ""), {}, ""},
    };
    for (const Case& c : cases) {
        ConfigEdit edit{c.next, c.clear};
        edit.config.ai->apiKey = c.sent;
        const Result<NextConfig> got = nextConfig(edit, c.stored, envOf(c.env));
        EXPECT_EQ(got.ok() ? got->file.ai->apiKey : got.error().message(), c.key) << c.name;
        EXPECT_EQ(got.ok(), c.key != refused && c.key != refusedLocal) << c.name;
        if (!got) continue;
        // Everything but the key is written as the edit holds it, and the AI
        // settings given are the written file's.
        FileConfig expected = edit.config;
        expected.ai->apiKey = c.key;
        EXPECT_EQ(got->file, expected) << c.name;
        EXPECT_EQ(got->ai.apiKey, resolveAiConfig(expected, envOf(c.env)).apiKey) << c.name;
        EXPECT_EQ(got->ai.apiUrl, resolveAiConfig(expected, envOf(c.env)).apiUrl) << c.name;
    }
}

TEST(ReadConfigEdit, ChecksTheFieldsInOrderAndCleansTheRest) {
    struct Case {
        std::string name;
        ConfigPayload sent;
        std::string error;  // empty: accepted
    };
    auto payload = [](std::string server, std::string apiUrl, std::string password, std::string key) {
        ConfigPayload p;
        p.serverUrl = std::move(server);
        p.password = std::move(password);
        p.ai.apiUrl = std::move(apiUrl);
        p.ai.apiKey = std::move(key);
        return p;
    };
    const std::string longKey(4097, 'k');
    const Case cases[] = {
        {"all fine", payload("http://nas", "https://api/v1", "pw", "k"), ""},
        {"the server address first", payload("nas", "api", std::string(301, 'p'), longKey),
         "Navidrome 地址填写有误，需要以 http:// 或 https:// 开头的完整地址。"},
        {"then the AI address", payload("", "api", std::string(301, 'p'), longKey),
         "AI API 地址填写有误，需要以 http:// 或 https:// 开头的完整地址。"},
        {"then the password", payload("", "", std::string(301, 'p'), longKey), "密码太长（最多 300 字节）。"},
        {"then the key", payload("", "", "", longKey), "API Key 太长（最多 4096 字节）。"},
    };
    for (const Case& c : cases) {
        const auto got = readConfigEdit(c.sent);
        EXPECT_EQ(got.ok() ? std::string() : got.error().message(), c.error) << c.name;
    }

    ConfigPayload sent = payload(" http://nas/ ", " https://api/v1 ", " p w ", " sk-1 ");
    sent.username = " u ";
    sent.ai.enabled = true;
    sent.ai.provider = " Anthropic ";
    sent.ai.model = " m ";
    sent.ai.clearApiKey = true;
    const auto edit = readConfigEdit(sent);
    ASSERT_TRUE(edit.ok());
    FileConfig want;
    want.serverUrl = "http://nas/";
    want.username = "u";
    want.password = "p w";
    want.ai = FileAiConfig{
        .enabled = true, .provider = "openai", .apiUrl = "https://api/v1", .apiKey = "sk-1", .model = "m"};
    EXPECT_EQ(edit->config, want);
    EXPECT_TRUE(edit->clearApiKey);
    sent.ai.provider = " anthropic ";
    EXPECT_EQ(readConfigEdit(sent)->config.ai->provider, "anthropic");
}

TEST(ReadAiTimeoutSeconds, WholeSecondsFromOneTo600OrNone) {
    struct Case {
        std::string json;  // the value as sent; empty for absent
        std::optional<std::int64_t> want;  // nothing when refused
    };
    const Case cases[] = {
        {"", 0}, {"null", 0}, {"0", 0}, {"\"\"", 0}, {"\"  \"", 0}, {"1", 1}, {"90", 90}, {"600", 600},
        {"601", std::nullopt}, {"-1", std::nullopt}, {"30.5", std::nullopt}, {"30.0", std::nullopt},
        {"1e2", std::nullopt}, {"\"60\"", std::nullopt}, {"true", std::nullopt}, {"[60]", std::nullopt},
        {"99999999999999999999", std::nullopt},
    };
    for (const Case& c : cases) {
        json::Value v;
        if (!c.json.empty()) v = *json::parseDocument(c.json);
        auto got = readAiTimeoutSeconds(v);
        if (c.want) {
            ASSERT_TRUE(got.ok()) << c.json;
            EXPECT_EQ(*got, *c.want) << c.json;
        } else {
            ASSERT_FALSE(got.ok()) << c.json;
            EXPECT_NE(got.error().message().find("timeoutSeconds"), std::string::npos);
        }
    }
}

}  // namespace
}  // namespace melvo
