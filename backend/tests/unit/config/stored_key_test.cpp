#include "config/stored_key.hpp"

#include <gtest/gtest.h>

#include <map>
#include <string>

namespace melvo {
namespace {

TEST(MayKeepStoredKey, OnlyTheSameSchemeHostAndPort) {
    struct Case {
        std::string stored;
        std::string next;
        bool keep;
    };
    const Case cases[] = {
        {"http://a.example/v1/chat/completions", "http://a.example/v1/chat/completions", true},
        {"http://a.example/v1/chat/completions", "http://a.example/other/path?x=1", true},
        {"http://a.example/v1", "HTTP://A.EXAMPLE:80/v2", true},  // the default port and letter case
        {"https://a.example/v1", "https://a.example:443/v1", true},
        {" https://a.example/v1 ", "https://a.example/v1", true},
        {"", "", true},  // no address before or after: the key goes nowhere
        {" ", "\t", true},
        {"http://a.example/v1/chat/completions", "http://b.example/v1/chat/completions", false},
        {"http://a.example/v1", "https://a.example/v1", false},  // another scheme is another server
        {"https://a.example/v1", "http://a.example/v1", false},
        {"http://a.example/v1", "http://a.example:8080/v1", false},
        {"http://a.example/v1", "http://a.example.evil.test/v1", false},
        {"http://a.example/v1", "http://evil.test/a.example/v1", false},
        {"http://a.example/v1", "http://a.example@evil.test/v1", false},
        {"http://127.0.0.1:9000/v1", "http://localhost:9000/v1", false},
        {"http://a.example/v1", "", false},  // the key would follow whatever address comes later
        {"", "http://a.example/v1", false},
        {"a.example/v1", "a.example/v1", false},  // not an address: nowhere to bind the key to
        {"ftp://a.example/v1", "ftp://a.example/v1", false},
    };
    for (const Case& c : cases) EXPECT_EQ(mayKeepStoredKey(c.stored, c.next), c.keep) << c.stored << " -> " << c.next;
}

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

TEST(ApiKeyToSave, EmptyFieldKeepsTheKeyOnlyForTheSameServer) {
    const std::string a = "http://a.example/v1/chat/completions";
    const std::string b = "http://b.example/v1/chat/completions";
    const std::string refused = std::string(keyNeedsRetypingMessage);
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
    };
    for (const Case& c : cases) {
        const Result<std::string> got = apiKeyToSave(c.sent, c.clear, c.stored, c.next, envOf(c.env));
        EXPECT_EQ(got.ok() ? *got : got.error().message(), c.key) << c.name;
        EXPECT_EQ(got.ok(), c.key != refused) << c.name;
    }
}

}  // namespace
}  // namespace melvo
