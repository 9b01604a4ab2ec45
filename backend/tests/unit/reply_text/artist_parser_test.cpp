#include "reply_text/artist_parser.hpp"

#include <gtest/gtest.h>

#include "reply_text/offered_names.hpp"
#include "reply_text/patterns.hpp"
#include "model_replies.hpp"

namespace melvo {
namespace {

using names = std::vector<std::string>;

TEST(ReplyPatterns, AllCompile) {
    for (const RE2* re : {&nameQuotePattern(), &listMarkerPattern(), &bracketedTitlePattern(), &plainTitlePattern(),
                          &idLinePrefixPattern(), &labelledSongPattern(), &labelledSongReversedPattern(),
                          &titleLabelPattern(), &artistLabelPattern(), &quotedByPattern()}) {
        EXPECT_TRUE(re->ok()) << re->pattern() << ": " << re->error();
    }
}

TEST(NameVariants, TrimsUnquotesAndStripsListMarkers) {
    struct Case {
        std::string line;
        names want;
    };
    const Case cases[] = {
        {"", {}},
        {" \t\xE3\x80\x80 ", {}},
        {"歌手A", {"歌手A", "歌手A"}},
        {"  “歌手A”， ", {"“歌手A”，", "歌手A"}},
        {"'歌手A',", {"'歌手A',", "歌手A"}},
        {"1. 歌手A", {"1. 歌手A", "1. 歌手A", "歌手A", "歌手A"}},
        {"12 、歌手A", {"12 、歌手A", "12 、歌手A", "歌手A", "歌手A"}},
        {"3) 歌手A", {"3) 歌手A", "3) 歌手A", "歌手A", "歌手A"}},
        {"[4] x", {"[4] x", "[4] x"}},  // "[" is no marker
        {"4] x", {"4] x", "4] x", "x", "x"}},
        {"- “歌手B”，", {"- “歌手B”，", "- “歌手B", "“歌手B”，", "歌手B"}},
        {"• 歌手C", {"• 歌手C", "• 歌手C", "歌手C", "歌手C"}},
        {"* \"歌手D\"", {"* \"歌手D\"", "* \"歌手D", "\"歌手D\"", "歌手D"}},
        {"-", {"-", "-", "", ""}},
        // Quotes and commas inside the name stay; \s does not cover U+3000.
        {"歌手,A", {"歌手,A", "歌手,A"}},
        {"1.\xE3\x80\x80歌手A", {"1.\xE3\x80\x80歌手A", "1.\xE3\x80\x80歌手A", "歌手A", "歌手A"}},
    };
    for (const Case& c : cases) EXPECT_EQ(nameVariants(c.line), c.want) << c.line;
}

TEST(ParseArtistNames, ArrayForm) {
    const NameSet allowed = {"歌手A", "歌手B", "歌手C"};
    struct Case {
        std::string name;
        std::string reply;
        std::int64_t limit;
        names want;
    };
    const Case cases[] = {
        {"duplicates and unknown skipped", R"(["歌手A","歌手X","歌手A","  歌手B  "])", 6, {"歌手A", "歌手B"}},
        {"limit", R"(["歌手A","歌手X","歌手A","  歌手B  "])", 1, {"歌手A"}},
        {"zero limit", R"(["歌手A"])", 0, {}},
        {"negative limit", R"(["歌手A"])", -1, {}},
        {"fenced with language tag", "好的：\n```json\n[\"歌手C\", \"歌手A\"]\n```\n", 6, {"歌手C", "歌手A"}},
        {"escapes decoded", R"(["\u6b4c\u624bB", null, "歌手A"])", 6, {"歌手B", "歌手A"}},
        {"model order kept", R"(["歌手C","歌手B","歌手A"])", 6, {"歌手C", "歌手B", "歌手A"}},
        {"the first of two arrays", "[\"歌手A\"] [\"歌手B\"]", 6, {"歌手A"}},
        {"an array that names nobody offered is passed over", "[\"歌手X\"] [\"歌手B\", \"歌手C\"]", 6, {"歌手B", "歌手C"}},
        {"limit across array strings that need cleaning", "[\"1. 歌手A\", \"歌手B：理由\", \"歌手C\"]", 2, {"歌手A", "歌手B"}},
    };
    for (const Case& c : cases) EXPECT_EQ(parseArtistNames(c.reply, allowed, c.limit), c.want) << c.name;
}

TEST(ParseArtistNames, FallsBackToLinesWhenTheArrayGivesNothing) {
    const NameSet allowed = {"歌手A", "歌手B", "1", "2"};
    struct Case {
        std::string name;
        std::string reply;
        names want;
    };
    const Case cases[] = {
        {"only unknown names in the array", "[\"歌手X\"]\n歌手B", {"歌手B"}},
        {"numbers in the array", "[1, 2]\n歌手A", {"歌手A"}},
        {"no closing bracket", "[\"歌手A\"\n歌手B", {"歌手B"}},
        {"numbered", "1. 歌手A", {"歌手A"}},
        {"bullet and curly quotes", "- “歌手B”，", {"歌手B"}},
        {"two names listed on a line give both", "歌手A、歌手B", {"歌手A", "歌手B"}},
        {"a line that gives a name is not split", "歌手A - 歌手B、歌手X", {"歌手A"}},
        {"repeat gives nothing and does not stop", "歌手A\n歌手A\n  歌手B\r\n", {"歌手A", "歌手B"}},
        {"empty reply", "", {}},
        {"nothing allowed", "好的\n- 歌手X\n", {}},
    };
    for (const Case& c : cases) EXPECT_EQ(parseArtistNames(c.reply, allowed, 6), c.want) << c.name;
}

TEST(ParseArtistNames, LineGivesOnlyItsFirstAllowedVariant) {
    // The whole line "1. 歌手A" is itself allowed, so the bare name after the
    // marker is never looked at, even when it would be new.
    const NameSet allowed = {"1. 歌手A", "歌手A"};
    EXPECT_EQ(parseArtistNames("1. 歌手A\n1. 歌手A\n", allowed, 6), names{"1. 歌手A"});
}

TEST(ParseArtistNames, LineFormStopsAtTheLimit) {
    const NameSet allowed = {"a", "b", "c"};
    EXPECT_EQ(parseArtistNames("a\nb\nc", allowed, 2), (names{"a", "b"}));
}

TEST(ParseArtistNames, ModelReplies) {
    for (const auto& c : testing::stationReplies) {
        EXPECT_EQ(parseArtistNames(c.reply, testing::offeredArtists, 12), c.want) << c.name;
    }
}

TEST(ParseArtistNames, LetterCaseAndWidthGiveTheOfferedSpelling) {
    const NameSet allowed = {"Eason"};
    EXPECT_EQ(parseArtistNames(R"(["eason","EASON"])", allowed, 6), names{"Eason"});
    EXPECT_EQ(parseArtistNames("ＥＡＳＯＮ", allowed, 6), names{"Eason"});
    // Two offered names that fold alike: only the exact spelling picks one.
    const NameSet twins = {"Eason", "EASON"};
    EXPECT_EQ(parseArtistNames("eason\nEASON\nEason", twins, 6), (names{"EASON", "Eason"}));
}

TEST(ParseArtistNames, InlineListStopsAtTheLimit) {
    const NameSet allowed = {"a", "b", "c"};
    EXPECT_EQ(parseArtistNames("推荐：a、b 和 c。", allowed, 2), (names{"a", "b"}));
    // A line that names one offered artist as a whole is not split.
    EXPECT_EQ(parseArtistNames("1. a - b, c", allowed, 6), names{"a"});
}

TEST(OfferedNames, FindsTheOfferedSpelling) {
    const std::unordered_set<std::string> offered = {"Aimer", "RADWIMPS", "s-9", "王菲", "A B", "x", "X"};
    const OfferedNames names(offered);
    struct Case {
        std::string text;
        std::optional<std::string> want;
    };
    const Case cases[] = {
        {"Aimer", "Aimer"},
        {"ＡＩＭＥＲ", "Aimer"},
        {"ａｉｍｅｒ", "Aimer"},
        {"Radwimps", "RADWIMPS"},
        {"Ｓ－９", "s-9"},
        {"王菲", "王菲"},
        {"A\xE3\x80\x80" "B", "A B"},  // the ideographic space
        {"x", "x"},
        {"X", "X"},
        {"\xEF\xBD\x98", std::nullopt},  // ｘ folds to both x and X
        {"Aimer ", std::nullopt},
        {"Aime", std::nullopt},
        {"\xEF\xBC", std::nullopt},  // a cut sequence is kept as bytes
        {"", std::nullopt},
    };
    for (const Case& c : cases) EXPECT_EQ(names.find(c.text), c.want) << c.text;
    EXPECT_EQ(foldCaseAndWidth("ＡＢＣ－ｘｙｚ！～"), "abc-xyz!~");
    EXPECT_EQ(foldCaseAndWidth("\xEF\xBD\x9F"), "\xEF\xBD\x9F");  // U+FF5F lies past the range
}

}  // namespace
}  // namespace melvo
