#include "config/stored_secret.hpp"

#include <gtest/gtest.h>

#include <string>

#include "support/page_service_rules.hpp"

namespace melvo {
namespace {

TEST(MayStoredSecretGoTo, OnlyTheSameSchemeHostAndPort) {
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
    for (const Case& c : cases) EXPECT_EQ(mayStoredSecretGoTo(c.stored, c.next), c.keep) << c.stored << " -> " << c.next;
}

TEST(SecretForEmptyField, TheStoredSecretOnlyWhereTheRuleLetsItGo) {
    const std::string a = "http://a.example:4533";
    struct Case {
        std::string stored;
        std::string storedFor;
        std::string target;
        std::optional<std::string> sent;
    };
    const Case cases[] = {
        {"pw", a, a + "/rest", "pw"},
        {"pw", a, "http://b.example:4533", std::nullopt},
        {"pw", "", a, std::nullopt},  // stored for no address: nowhere to send it
        {"", a, "http://b.example:4533", ""},  // nothing stored: an empty secret, wherever
    };
    for (const Case& c : cases)
        EXPECT_EQ(secretForEmptyField(c.stored, c.storedFor, c.target), c.sent) << c.stored << " " << c.target;
}

// The settings page says when the stored key stays behind by the same rule.
TEST(MayStoredSecretGoTo, AgreesWithThePage) {
    for (const auto& row : testing::pageServiceCases("sameServer")) {
        const std::string storedFor = testing::caseText(row, "storedFor"), target = testing::caseText(row, "target");
        ASSERT_NE(row.find("same"), nullptr);
        EXPECT_EQ(mayStoredSecretGoTo(storedFor, target), row.find("same")->asBool()) << storedFor << " -> " << target;
    }
}

}  // namespace
}  // namespace melvo
