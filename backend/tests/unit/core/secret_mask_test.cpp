#include "core/secret_mask.hpp"

#include <gtest/gtest.h>

#include <string>

#include "core/text.hpp"

namespace melvo {
namespace {

// '/', '+' and '=' make the JSON-escaped, percent-encoded and base64 forms
// differ from the key itself.
constexpr std::string_view key = "sk-Proj/AbCdEf0123456789+xyz=";

TEST(SecretMask, EverySpellingOfTheKeyIsMasked) {
    struct Case {
        const char* name;
        std::string text;
        std::string want;
    };
    const Case cases[] = {
        {"as it is", "bad key sk-Proj/AbCdEf0123456789+xyz= given", "bad key *** given"},
        {"twice", "sk-Proj/AbCdEf0123456789+xyz=sk-Proj/AbCdEf0123456789+xyz= and sk-Proj/AbCdEf0123456789+xyz=",
         "*** and ***"},
        {"slash escaped", R"(key sk-Proj\/AbCdEf0123456789+xyz= refused)", "key *** refused"},
        {"unicode escapes",
         R"(key \u0073\u006b\u002d\u0050\u0072\u006f\u006a\u002f\u0041\u0062\u0043\u0064\u0045\u0066\u0030)"
         R"(\u0031\u0032\u0033\u0034\u0035\u0036\u0037\u0038\u0039\u002b\u0078\u0079\u007a\u003d refused)",
         "key *** refused"},
        {"some unicode escapes", R"(key sk-Proj\u002fAbCdEf0123456789\u002Bxyz\u003d refused)", "key *** refused"},
        {"url-encoded", "?key=sk-Proj%2FAbCdEf0123456789%2Bxyz%3D&x=1", "?key=***&x=1"},
        {"url-encoded in lower case", "?key=sk-Proj%2fAbCdEf0123456789%2bxyz%3d&x=1", "?key=***&x=1"},
        {"every byte url-encoded",
         "k=%73%6B%2D%50%72%6F%6A%2F%41%62%43%64%45%66%30%31%32%33%34%35%36%37%38%39%2B%78%79%7A%3D;", "k=***;"},
        {"base64", "token c2stUHJvai9BYkNkRWYwMTIzNDU2Nzg5K3h5ej0= end", "token *** end"},
        {"base64 without padding", "token c2stUHJvai9BYkNkRWYwMTIzNDU2Nzg5K3h5ej0 end", "token *** end"},
        // "user:" puts the key two bytes into a group; the one character
        // that mixes both keeps two bits of the key.
        {"base64 inside a longer value", "Basic dXNlcjpzay1Qcm9qL0FiQ2RFZjAxMjM0NTY3ODkreHl6PQ==", "Basic dXNlcjp***"},
        {"lower case", "key sk-proj/abcdef0123456789+xyz= refused", "key *** refused"},
        {"upper case", "KEY SK-PROJ/ABCDEF0123456789+XYZ= REFUSED", "KEY *** REFUSED"},
        {"split by a line break, short first half", "key sk-Pr\noj/AbCdEf0123456789+xyz= refused", "key *** refused"},
        {"split by a line break, short second half", "key sk-Proj/AbCdEf0123456789+x\r\nyz= refused",
         "key *** refused"},
        {"split by an escaped line break", R"(key sk-Proj/AbCdEf012\n3456789+xyz= refused)", "key *** refused"},
        {"a run of eight", "part AbCdEf01 seen", "part *** seen"},
        {"a run of seven stays", "part AbCdEf0 seen", "part AbCdEf0 seen"},
        {"a run at the very end", "cut at sk-Proj/Ab", "cut at ***"},
        {"nothing of it", "Incorrect API key provided.", "Incorrect API key provided."},
        {"other text unchanged around it", "模型 sk-Proj/AbCdEf0123456789+xyz= 不存在", "模型 *** 不存在"},
    };
    for (const Case& c : cases) {
        const std::string got = maskSecret(c.text, key);
        EXPECT_EQ(got, c.want) << c.name;
        EXPECT_TRUE(isValidUtf8(got)) << c.name;
    }
}

TEST(SecretMask, ShortSecretsAndWholeCharacters) {
    // A key shorter than eight is masked whole, never in parts; shorter than
    // four it is left alone.
    EXPECT_EQ(maskSecret("key abcde and abcd", "abcde"), "key *** and abcd");
    EXPECT_EQ(maskSecret("abc def", "abc"), "abc def");
    EXPECT_EQ(maskSecret("text", ""), "text");
    // A key with letters beyond ASCII is cut out on whole characters.
    EXPECT_EQ(maskSecret("键值é12345678é尾", "é12345678é"), "键值***尾");
    // Escapes that decode to nothing of the key, and broken ones, stay.
    EXPECT_EQ(maskSecret(R"(\u00zz %zz \ud800 100%)", key), R"(\u00zz %zz \ud800 100%)");
}

TEST(SecretMask, OneMaskServesManyTexts) {
    const SecretMask mask(key);
    EXPECT_EQ(mask.apply("sk-Proj/AbCdEf0123456789+xyz="), "***");
    EXPECT_EQ(mask.apply("gpt-4o"), "gpt-4o");
}

}  // namespace
}  // namespace melvo
