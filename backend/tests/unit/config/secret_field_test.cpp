#include "config/secret_field.hpp"

#include <gtest/gtest.h>

#include <string>

namespace melvo {
namespace {

TEST(CheckSecretField, TrimsButNeverCuts) {
    const std::string msg = "too long";
    // 453 bytes of a key that a cut at 300 would have broken in the middle
    // of a character.
    const std::string key453 = "sk-" + std::string(298, 'k') + "密" + std::string(149, 'z');
    ASSERT_EQ(key453.size(), 453u);
    struct Case {
        std::string value;
        std::size_t limit;
        std::string result;  // or msg
    };
    const Case cases[] = {
        {"", 300, ""},
        {"  p w \t", 300, "p w"},
        {"\xE3\x80\x80pw\xC2\xA0", 300, "pw"},  // Unicode white space at the ends
        {std::string(300, 'p'), 300, std::string(300, 'p')},
        {" " + std::string(300, 'p') + " ", 300, std::string(300, 'p')},
        {std::string(301, 'p'), 300, msg},
        {key453, 4096, key453},
        {" " + key453 + "\n", 4096, key453},
        {std::string(4096, 'k'), 4096, std::string(4096, 'k')},
        {std::string(4097, 'k'), 4096, msg},
        {"a\xFF" "b", 300, "a\xFF" "b"},  // stored byte for byte, not repaired
    };
    for (const Case& c : cases) {
        const Result<std::string> got = checkSecretField(c.value, c.limit, msg);
        EXPECT_EQ(got.ok() ? *got : got.error().message(), c.result) << c.value.size();
    }
}

TEST(KeyLastFour, OnlyTheLastFourOfALongPrintableKey) {
    const std::pair<std::string, std::string> cases[] = {
        {"sk-proj-abcdefgh-a1b2", "a1b2"},
        {"123456789012", "9012"},
        {"12345678901", ""},  // too short to show any of it
        {"", ""},
        {"sk-abcdefgh-密钥-a1b2", ""},
        {"sk-abcdefgh a1b2", ""},
    };
    for (const auto& [key, shown] : cases) EXPECT_EQ(keyLastFour(key), shown) << key;
}

}  // namespace
}  // namespace melvo
