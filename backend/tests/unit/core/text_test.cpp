#include "core/text.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "support/page_service_rules.hpp"

namespace melvo {
namespace {

struct TextCase {
    const char* name;
    std::string input;
    std::string want;
};

TEST(TrimSpace, RemovesUnicodeWhiteSpaceOnly) {
    const TextCase cases[] = {
        {"ascii controls and space", " \t\n\v\f\r x y \r\n", "x y"},
        {"next line U+0085", "\u0085x\u0085", "x"},
        {"no-break space", "\u00a0x\u00a0", "x"},
        {"ogham space mark", "\u1680x", "x"},
        {"en quad to hair space", "\u2000\u2005\u200ax\u200a", "x"},
        {"line and paragraph separators", "\u2028x\u2029", "x"},
        {"narrow nbsp, math space", "\u202fx\u205f", "x"},
        {"ideographic space", "\u3000歌名\u3000", "歌名"},
        {"inner space kept", "  a \u3000 b  ", "a \u3000 b"},
        {"zero width space is not white space", "\u200bx\u200b", "\u200bx\u200b"},
        {"byte-order mark is not white space", "\ufeff x \ufeff", "\ufeff x \ufeff"},
        {"invalid byte stops trimming", " \xff \x80 ", "\xff \x80"},
        {"cut sequence of a space is not space", "x\xe3\x80", "x\xe3\x80"},
        {"only white space", " \u3000\t", ""},
        {"empty", "", ""},
    };
    for (const auto& c : cases) EXPECT_EQ(trimSpace(c.input), c.want) << c.name;
}

TEST(Utf8, ValidityFollowsTheStrictDecoder) {
    struct Case {
        const char* name;
        std::string input;
        bool valid;
        std::size_t firstLength;  // utf8SequenceLength of the input
    };
    const Case cases[] = {
        {"ascii", "a", true, 1},
        {"two bytes", "\xc3\xa9", true, 2},
        {"three bytes", "\xe4\xb8\xad", true, 3},
        {"four bytes", "\xf0\x9f\x8e\xb5", true, 4},
        {"largest code point", "\xf4\x8f\xbf\xbf", true, 4},
        {"above U+10FFFF", "\xf4\x90\x80\x80", false, 0},
        {"overlong two bytes", "\xc0\xaf", false, 0},
        {"overlong three bytes", "\xe0\x80\xaf", false, 0},
        {"overlong four bytes", "\xf0\x80\x80\xaf", false, 0},
        {"surrogate", "\xed\xa0\x80", false, 0},
        {"last before surrogates", "\xed\x9f\xbf", true, 3},
        {"lone continuation", "\x80", false, 0},
        {"cut sequence", "\xe4\xb8", false, 0},
        {"bad second byte", "\xe4" "a" "\xad", false, 0},
        {"f5 lead", "\xf5\x80\x80\x80", false, 0},
        {"empty", "", true, 0},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(isValidUtf8(c.input), c.valid) << c.name;
        EXPECT_EQ(utf8SequenceLength(c.input), c.firstLength) << c.name;
    }
}

TEST(Utf8, RepairReplacesOrDropsEachBadByte) {
    struct Case {
        const char* name;
        std::string input;
        std::string replaced;
        std::string dropped;
    };
    const Case cases[] = {
        {"valid untouched", "歌 a", "歌 a", "歌 a"},
        {"one bad byte", "a\xffz", "a\ufffdz", "az"},
        {"cut three-byte char is two bad bytes", "a\xe4\xb8z", "a\ufffd\ufffdz", "az"},
        {"surrogate is three bad bytes", "\xed\xa0\x80", "\ufffd\ufffd\ufffd", ""},
        {"overlong slash", "\xc0\xaf/", "\ufffd\ufffd/", "/"},
        {"bad run between chars", "中\x80\x80文", "中\ufffd\ufffd文", "中文"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(replaceInvalidUtf8(c.input), c.replaced) << c.name;
        EXPECT_EQ(dropInvalidUtf8(c.input), c.dropped) << c.name;
    }
}

TEST(Utf8, AppendEncodesEveryLength) {
    std::string out;
    for (char32_t cp : {U'A', U'\u00e9', U'\u4e2d', U'\U0001F3B5', U'\U0010FFFF'}) appendUtf8(out, cp);
    EXPECT_EQ(out, "A\u00e9\u4e2d\U0001F3B5\U0010FFFF");
}

TEST(ClampField, TrimsThenCutsTo300BytesOfValidText) {
    const std::string a299(299, 'a');
    const TextCase cases[] = {
        {"short text only trimmed", "  歌名 \u3000", "歌名"},
        {"300 bytes unchanged", std::string(300, 'a'), std::string(300, 'a')},
        {"301 ascii cut to 300", std::string(301, 'a'), std::string(300, 'a')},
        {"trim comes before the cut", " " + std::string(300, 'a') + " ", std::string(300, 'a')},
        {"character cut in two is dropped", a299 + "中", a299},
        {"cut inside the 101st chinese char", [] {
             std::string s;
             for (int i = 0; i < 101; ++i) s += "中";
             return s;
         }(), [] {
             std::string s;
             for (int i = 0; i < 100; ++i) s += "中";
             return s;
         }()},
        {"no second trim after the cut", std::string(299, 'a') + " b", std::string(299, 'a') + " "},
        {"invalid bytes inside the first 300 dropped", "\xff" + std::string(300, 'a'), std::string(299, 'a')},
        {"short invalid text is left alone", "a\xff", "a\xff"},
    };
    for (const auto& c : cases) EXPECT_EQ(clampField(c.input), c.want) << c.name;
}

TEST(AsciiCase, OnlyAsciiLettersFold) {
    EXPECT_EQ(asciiLower("Content-TYPE É"), "content-type É");
    EXPECT_TRUE(asciiIEquals("Keep-Alive", "keep-alive"));
    EXPECT_FALSE(asciiIEquals("keep", "keep-alive"));
    EXPECT_FALSE(asciiIEquals("\u212a", "k"));
}

// The white space the settings page trims too.
TEST(TrimSpace, AgreesWithThePage) {
    for (const auto& row : testing::pageServiceCases("whiteSpace")) {
        EXPECT_EQ(trimSpace(testing::caseText(row, "text")), testing::caseText(row, "trimmed"))
            << testing::caseText(row, "text");
    }
}

}  // namespace
}  // namespace melvo
