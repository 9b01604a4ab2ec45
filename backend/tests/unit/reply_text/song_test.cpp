#include "reply_text/song.hpp"

#include <gtest/gtest.h>

#include "core/json_binder.hpp"
#include "core/json_writer.hpp"

namespace melvo {
namespace {

Song titled(std::string title, std::string artist) {
    Song s;
    s.title = std::move(title);
    s.artist = std::move(artist);
    return s;
}

TEST(SongDescribe, ShowsOnlyThePartsPresent) {
    struct Case {
        Song song;
        std::string want;
    };
    Song full{"", "T", "A", "X", "G", 1999};
    Song genreOnly{"", "T", "A", "", "G", 0};
    Song albumOnly{"", "T", "A", "X", "", 0};
    Song yearFive{"", "T", "A", "", "", 5};
    Song negativeYear{"", "T", "A", "", "", -1};
    Song idIgnored{"id-1", "T", "A", "", "", 0};
    const Case cases[] = {
        {titled("T", "A"), "T - A"},
        {albumOnly, "T - A（专辑:X）"},
        {genreOnly, "T - A（流派:G）"},
        {full, "T - A（专辑:X，流派:G，1999年）"},
        {yearFive, "T - A（5年）"},
        {negativeYear, "T - A"},
        {idIgnored, "T - A"},
        {Song{}, " - "},
    };
    for (const Case& c : cases) EXPECT_EQ(c.song.describe(), c.want);
}

TEST(SongJson, ReadsKeysInAnyCaseAndRefusesWrongTypes) {
    Song s;
    ASSERT_TRUE(json::decodeDocument(
                    R"({"ID":"x","Title":"t","ARTIST":"a","album":null,"genre":"g","year":2001,"other":[1]})", s)
                    .ok());
    EXPECT_EQ(s, (Song{"x", "t", "a", "", "g", 2001}));

    for (const char* bad : {R"({"year":"2001"})", R"({"year":1.5})", R"({"title":3})", R"({"artist":["a"]})"}) {
        Song out;
        EXPECT_FALSE(json::decodeDocument(bad, out).ok()) << bad;
    }
}

TEST(SongJson, WritesRecordLeavingOutEmptyOptionalFields) {
    EXPECT_EQ(*json::encode(toJson(titled("T", "A"))), R"({"title":"T","artist":"A"})");
    EXPECT_EQ(*json::encode(toJson(titled("", ""))), R"({"title":"","artist":""})");
    EXPECT_EQ(*json::encode(toJson(Song{"i", "T", "A", "X", "G", -4})),
              R"({"id":"i","title":"T","artist":"A","album":"X","genre":"G","year":-4})");
}

TEST(ValidateSong, ClampsTitleArtistAlbumAndDropsTheRest) {
    auto song = validateSong(Song{"id", "  T \t", "\xE3\x80\x80" "A", " X ", "G", 1999});
    ASSERT_TRUE(song);
    EXPECT_EQ(*song, (Song{"", "T", "A", "X", "", 0}));
}

TEST(ValidateSong, NeedsTitleAndArtistAfterClamping) {
    const std::string ideographicSpaces = "\xE3\x80\x80\xE3\x80\x80";
    EXPECT_FALSE(validateSong(titled(" \t" + ideographicSpaces, "A")).has_value());
    EXPECT_FALSE(validateSong(titled("T", "")).has_value());
    EXPECT_TRUE(validateSong(titled("T", "A")).has_value());
}

TEST(ValidateSong, CutsLongTextsAtAWholeCharacter) {
    auto longTitle = validateSong(titled(std::string(301, 'a'), "A")).value();
    EXPECT_EQ(longTitle.title, std::string(300, 'a'));
    auto cutCharacter = validateSong(titled(std::string(299, 'a') + "歌", "A")).value();
    EXPECT_EQ(cutCharacter.title, std::string(299, 'a'));
}

TEST(ValidateCandidates, LooksOnlyAtTheFirst200) {
    std::vector<Song> list;
    for (int i = 0; i < 250; ++i) list.push_back(Song{i < 200 ? "" : "id" + std::to_string(i), "T", "A", "", "", 0});
    EXPECT_TRUE(validateCandidates(list).empty());

    list[199].id = "last";
    auto kept = validateCandidates(list);
    ASSERT_EQ(kept.size(), 1u);
    EXPECT_EQ(kept[0].id, "last");
}

TEST(ValidateCandidates, CleansFieldsKeepsOrderAndDuplicates) {
    std::vector<Song> list = {
        Song{" a ", " T ", " A ", " X ", " G ", 2999},
        Song{"b", "T", "", "", "", 1},      // no artist
        Song{"c", "T", "A", "", "", 3000},  // year out of range
        Song{"a", "T2", "A2", "", "", 0},   // duplicate id stays
        Song{"d", "T", "A", "", "", -1},
    };
    auto kept = validateCandidates(list);
    ASSERT_EQ(kept.size(), 4u);
    EXPECT_EQ(kept[0], (Song{"a", "T", "A", "X", "G", 2999}));
    EXPECT_EQ(kept[1].id, "c");
    EXPECT_EQ(kept[1].year, 0);
    EXPECT_EQ(kept[2].id, "a");
    EXPECT_EQ(kept[3].year, 0);
}

TEST(ClampNames, KeepsDistinctNonEmptyNamesUpToTheLimit) {
    const std::vector<std::string> names = {" a ", "a", "", "A", "b"};
    EXPECT_EQ(clampNames(names, 80), (std::vector<std::string>{"a", "A", "b"}));
    EXPECT_EQ(clampNames(names, 2), (std::vector<std::string>{"a", "A"}));
    EXPECT_EQ(clampNames({std::string(310, 'n'), std::string(300, 'n')}, 5),
              (std::vector<std::string>{std::string(300, 'n')}));
}

TEST(ClampSongs, CutsBeforeCheckingAndKeepsGenreAndYear) {
    std::vector<Song> songs;
    for (int i = 0; i < 25; ++i) songs.push_back(Song{"id", "T" + std::to_string(i), "A", "", "", 0});
    songs[2].artist = " ";
    auto kept = clampSongs(songs, 20);
    ASSERT_EQ(kept.size(), 19u);
    EXPECT_EQ(kept[2].title, "T3");
    EXPECT_EQ(kept.back().title, "T19");

    auto one = clampSongs({Song{"id", "T", "A", "X", " G ", 2999}, Song{"id", "T", "A", "", "G", 3000}}, 20);
    ASSERT_EQ(one.size(), 2u);
    EXPECT_EQ(one[0], (Song{"", "T", "A", "X", "G", 2999}));
    EXPECT_EQ(one[1].year, 0);
}

TEST(ClampCount, AppliesDefaultAndMaximum) {
    struct Case {
        std::int64_t in, fallback, max, want;
    };
    const Case cases[] = {
        {0, 5, 20, 5}, {-3, 5, 20, 5}, {1, 5, 20, 1}, {20, 5, 20, 20}, {21, 5, 20, 20}, {100, 5, 20, 20},
        {0, 6, 12, 6}, {12, 6, 12, 12}, {50, 6, 12, 12}, {INT64_MIN, 6, 12, 6}, {INT64_MAX, 6, 12, 12},
    };
    for (const Case& c : cases) EXPECT_EQ(clampCount(c.in, c.fallback, c.max), c.want) << c.in;
}

}  // namespace
}  // namespace melvo
