#include "reply_text/recommendation_parser.hpp"

#include <gtest/gtest.h>

#include <set>

#include "reply_text/artist_parser.hpp"
#include "model_replies.hpp"

namespace melvo {
namespace {

using pairs = std::vector<std::pair<std::string, std::string>>;
using ids = std::vector<std::string>;

pairs titlesAndArtists(const std::vector<Song>& songs) {
    pairs out;
    for (const Song& s : songs) {
        EXPECT_TRUE(s.id.empty() && s.album.empty() && s.genre.empty() && s.year == 0);
        out.emplace_back(s.title, s.artist);
    }
    return out;
}

TEST(ParseRecommendations, ReadsBracketedAndPlainLines) {
    struct Case {
        std::string reply;
        pairs want;
    };
    const Case cases[] = {
        {"1. 《A》- B\nC – D\n没有破折号的一行", {{"A", "B"}, {"C", "D"}}},
        {"《A》", {}},
        {"X-Y - Z", {{"X", "Y - Z"}}},
        {"【晴天】 — 周杰伦", {{"晴天", "周杰伦"}}},
        {"推荐：《七里香》-周杰伦", {{"七里香", "周杰伦"}}},
        {"  2、 稻香 - 周杰伦\r", {{"稻香", "周杰伦"}}},
        {"3) 遇见—孙燕姿", {{"遇见", "孙燕姿"}}},
        {"A - B\nA - B", {{"A", "B"}}},  // a repeat is dropped
        {"《 》- B", {}},           // bracketed matches; the title trims to nothing
        {"A - \xE3\x80\x80", {}},  // the artist is only an ideographic space
        {"- B", {}},
        {"", {}},
    };
    for (const Case& c : cases) EXPECT_EQ(titlesAndArtists(parseRecommendations(c.reply)), c.want) << c.reply;
}

TEST(ParseRecommendationIds, ArrayFormWithoutFallback) {
    const std::unordered_set<std::string> allowed = {"s1", "s2", "12", "-x"};
    struct Case {
        std::string name;
        std::string reply;
        ids want;
    };
    const Case cases[] = {
        {"two allowed, one not", R"(["s1","s9","s2"])", {"s1", "s2"}},
        {"duplicates dropped", R"(["s1"," s1 "])", {"s1"}},
        {"only unknown ids", "[\"s9\"]\ns1", {}},
        {"bare null", "null", {}},
        {"fenced", "```json\n[\"s2\"]\n```", {"s2"}},
        {"null element skipped", R"([null,"s1"])", {"s1"}},
        {"a number among the strings does not spoil them", "[\"s1\", 2]\ns2", {"s1"}},
        {"an array with no allowed id is passed over", "[\"s9\"] then [\"s2\"]", {"s2"}},
    };
    for (const Case& c : cases) EXPECT_EQ(parseRecommendationIds(c.reply, allowed), c.want) << c.name;
}

TEST(ParseRecommendationIds, LineFormWhenTheReplyDoesNotDecode) {
    const std::unordered_set<std::string> allowed = {"s1", "s2", "12", "x", "2x"};
    struct Case {
        std::string name;
        std::string reply;
        ids want;
    };
    const Case cases[] = {
        {"numbered and bulleted", "好的：\n1. s1\n- s2\n", {"s1", "s2"}},
        // Digits stay when the id is offered with them; else they may be numbering.
        {"ids that begin with digits", "12\n2x\n3x\n", {"12", "2x", "x"}},
        {"array of numbers", "[1, 2]", {}},
        {"unknown lines skipped", "s3\n* s1\n", {"s1"}},
        {"numbers only in the array", "[1, 2]\ns2", {"s2"}},
    };
    for (const Case& c : cases) EXPECT_EQ(parseRecommendationIds(c.reply, allowed), c.want) << c.name;
}

TEST(ParseRecommendations, ModelReplies) {
    for (const auto& c : testing::freeReplies) {
        EXPECT_EQ(titlesAndArtists(parseRecommendations(c.reply)), c.want) << c.name;
    }
}

TEST(ParseRecommendationIds, ModelReplies) {
    for (const auto& c : testing::candidateReplies) {
        EXPECT_EQ(parseCandidateIds(c.reply, testing::offeredCandidates), c.want) << c.name;
    }
}

TEST(ParseRecommendationIds, TitlesMapOnlyAmongCandidates) {
    // With ids alone there are no titles to map.
    EXPECT_EQ(parseRecommendationIds("1. 稻香\n2. 江南 - 林俊杰", testing::offeredIds), ids{});
    // A candidate without an id is never picked by its title.
    EXPECT_EQ(parseCandidateIds("稻香", {testing::candidateSong("", "稻香", "周杰伦")}), ids{});
    // A title written as another candidate's id still means the id.
    EXPECT_EQ(parseCandidateIds("s-9", {testing::candidateSong("x", "s-9", "A"), testing::candidateSong("s-9", "B", "C")}),
              ids{"s-9"});
}

// Every reply of every table, read against every offered list and against
// each of those lists with one entry taken away: nothing comes out that was
// not offered, in the offered spelling, and nothing twice.
TEST(ModelReplies, NothingOutsideTheOfferedListNorTwice) {
    std::vector<std::string> replies;
    for (const auto& c : testing::stationReplies) replies.push_back(c.reply);
    for (const auto& c : testing::freeReplies) replies.push_back(c.reply);
    for (const auto& c : testing::candidateReplies) replies.push_back(c.reply);

    std::vector<std::unordered_set<std::string>> offers;
    for (const auto* offered : {&testing::offeredArtists, &testing::offeredIds}) {
        offers.push_back(*offered);
        for (const std::string& left : *offered) {
            offers.push_back(*offered);
            offers.back().erase(left);
        }
    }
    const auto expectOnlyOffered = [](const std::vector<std::string>& got, const std::unordered_set<std::string>& offered,
                                      const std::string& reply) {
        EXPECT_EQ(std::set<std::string>(got.begin(), got.end()).size(), got.size()) << reply;
        for (const std::string& item : got) EXPECT_EQ(offered.count(item), 1u) << item << " from " << reply;
    };
    for (const auto& offered : offers) {
        std::vector<Song> candidates;
        for (const Song& c : testing::offeredCandidates) {
            if (offered.count(c.id)) candidates.push_back(c);
        }
        for (const std::string& reply : replies) {
            expectOnlyOffered(parseArtistNames(reply, offered, 100), offered, reply);
            expectOnlyOffered(parseRecommendationIds(reply, offered), offered, reply);
            expectOnlyOffered(parseCandidateIds(reply, candidates), offered, reply);
        }
    }
}

TEST(ParseRecommendationIds, EmptyAllowedSetAcceptsAnyId) {
    EXPECT_EQ(parseRecommendationIds(R"(["a"," ","b"])", {}), (ids{"a", "b"}));
}

TEST(ParseRecommendationIds, KeepsAtMost20) {
    std::unordered_set<std::string> allowed;
    std::string reply = "[";
    for (int i = 0; i < 30; ++i) {
        allowed.insert("id" + std::to_string(i));
        reply += (i ? ",\"id" : "\"id") + std::to_string(i) + "\"";
    }
    reply += "]";
    auto got = parseRecommendationIds(reply, allowed);
    ASSERT_EQ(got.size(), 20u);
    EXPECT_EQ(got.front(), "id0");
    EXPECT_EQ(got.back(), "id19");
}

}  // namespace
}  // namespace melvo
