// POST /api/ai/recommendations against the running service and a fake model API.
#include <gtest/gtest.h>

#include <string>

#include "support/ai_endpoint_fixture.hpp"

namespace melvo::testing {
namespace {

constexpr std::string_view recommendationsPath = "/api/ai/recommendations";
// This is 128 × 1024 bytes. The size test sends 131,073, the smallest body over the limit.
constexpr std::size_t recommendationBodyLimit = 131072;

// The test framework builds a new object of this class for each test, so request counts start at
// zero and replies queued in one test can't reach another.
class Recommendations : public ::testing::Test {
protected:
    // Must stay above svc: members are initialised in the order they are declared, and the
    // service's environment is made from this object. Destruction runs in reverse, so the service
    // goes first.
    FakeModelServer model;
    Service svc{aiEnv(model)};

    HttpReply post(std::string body) { return postJson(svc, recommendationsPath, std::move(body)); }
};

// The song is valid, so size is the only reason for refusing the result.
std::string bodyOfSize(std::size_t size) { return paddedBody(R"({"song":{"title":"T","artist":"A"},"pad":")", size); }

TEST_F(Recommendations, RefusesBadRequestsWithTheirStatusAndMessage) {
    struct Case {
        std::string name;
        std::string body;
        int status;
        std::string message;
    };
    const Case cases[] = {
        {"body over the limit", bodyOfSize(recommendationBodyLimit + 1), 413, "请求体过大"},
        {"empty body", "", 400, "请求体必须是合法 JSON"},
        {"not JSON", "{song", 400, "请求体必须是合法 JSON"},
        {"count as a string", R"({"song":{"title":"T","artist":"A"},"count":"5"})", 400, "请求体必须是合法 JSON"},
        {"candidates not a list", R"({"song":{"title":"T","artist":"A"},"candidates":{}})", 400,
         "请求体必须是合法 JSON"},
        {"song without artist", R"({"song":{"title":"T"},"candidates":[{"id":"s1","title":"X","artist":"Y"}]})",
         400, "缺少有效的歌曲信息"},
        {"song of white space", R"({"song":{"title":"\t","artist":"\u3000"}})", 400, "缺少有效的歌曲信息"},
    };
    for (const Case& c : cases) {
        HttpReply r = post(c.body);
        EXPECT_EQ(r.status, c.status) << c.name;
        EXPECT_EQ(r.body, errorBody(c.message)) << c.name;
    }
    // Checked once after all cases: a refused request must never cost a call to the model.
    EXPECT_EQ(model.requestCount(), 0u);
}

TEST_F(Recommendations, FreeModeAnswersTitleAndArtistPairs) {
    // Four lines, two usable: the first needs its number and book-title marks removed, the second
    // uses an en dash instead of a hyphen. The third has no dash and the fourth no artist, so both
    // are dropped.
    model.enqueue(ScriptedReply::openAiText("1. 《A》- B\nC – D\n没有破折号\n《E》"));
    HttpReply r = post(R"({"song":{"id":"x","title":"晴天","artist":"周杰伦","album":" ","genre":"流行","year":2003}})");
    EXPECT_EQ(r.status, 200);
    EXPECT_EQ(r.body, R"({"recommendations":[{"title":"A","artist":"B"},{"title":"C","artist":"D"}]})");

    // What reaches the prompt (its wording is the prompt builder's own test):
    // the cleaned song, a blank album as unknown, the default count.
    const std::string prompt = promptsSent(model).at(0);
    // The first three parts end with a line break, so the value must be complete and not merely
    // begin this way.
    for (const std::string part : {"歌名：晴天\n", "艺术家：周杰伦\n", "专辑：未知\n", "推荐 5 首"})
        EXPECT_NE(prompt.find(part), std::string::npos) << part;
    EXPECT_EQ(prompt.find("流行"), std::string::npos) << "genre and year stay out of the free prompt";
}

TEST_F(Recommendations, CandidatesWithoutIdsGiveTheFreeMode) {
    // The reply suits either mode. Candidate mode would take "s1" from the list, while free mode
    // skips that line and reads the pair, so the response shows which mode ran.
    model.enqueue(ScriptedReply::openAiText("[\"s1\"]\n《A》- B"));
    // One candidate has no id and the other a blank one. With neither usable, the request is
    // treated as if it had offered none.
    HttpReply r = post(R"({"song":{"title":"T","artist":"A"},"candidates":[{"title":"X","artist":"Y"},{"id":" "}]})");
    EXPECT_EQ(r.status, 200);
    EXPECT_EQ(r.body, R"({"recommendations":[{"title":"A","artist":"B"}]})");
}

TEST_F(Recommendations, CandidateModeAnswersOnlyOfferedIds) {
    // s9 was never offered and the second s2 is a repeat, so s2 and s1 remain, in the model's
    // order and not the offer's.
    model.enqueue(ScriptedReply::openAiText(R"(好的 ["s2","s9","s1","s2"])"));
    const std::string body = R"({"song":{"title":"晴天","artist":"周杰伦","album":"叶惠美","genre":"流行","year":2003},
        "count": 3,
        "candidates":[{"id":"s1","title":"稻香","artist":"周杰伦","album":"魔杰座","genre":"流行","year":2008},
                      {"id":"s2","title":"遇见","artist":"孙燕姿","year":3000},
                      {"id":"s3","title":"没有歌手"}]})";
    HttpReply r = post(body);
    EXPECT_EQ(r.status, 200);
    // A repeated id is dropped: the player would queue the song twice.
    EXPECT_EQ(r.body, R"({"recommendations":["s2","s1"]})");

    // Which candidates reach the prompt, as the model sees them: s1 whole,
    // s2 without its impossible year, s3 (no artist) not at all.
    const std::string prompt = promptsSent(model).at(0);
    EXPECT_NE(prompt.find("最多 3 首"), std::string::npos);
    // The line breaks and the tab are part of the match, so this is the candidate's entire line.
    // Genre and year do appear here, unlike in the free prompt.
    EXPECT_NE(prompt.find("\ns1\t稻香 - 周杰伦（专辑:魔杰座，流派:流行，2008年）\n"), std::string::npos) << prompt;
    EXPECT_NE(prompt.find("\ns2\t遇见 - 孙燕姿\n"), std::string::npos) << prompt;
    // The id and the title are looked for separately, so a half-removed candidate would be noticed
    // as well.
    EXPECT_EQ(prompt.find("s3"), std::string::npos) << prompt;
    EXPECT_EQ(prompt.find("没有歌手"), std::string::npos) << prompt;
}

TEST_F(Recommendations, RepliesWithNothingUsableGiveEmptyLists) {
    const std::string freeBody = R"({"song":{"title":"T","artist":"A"}})";
    const std::string candidateBody = R"({"song":{"title":"T","artist":"A"},"candidates":[{"id":"s1","title":"X","artist":"Y"}]})";
    struct Case {
        std::string name;
        std::string body;
        std::string reply;
    };
    // The last reply has s1, a valid id, on a line outside the list. It must not be picked up as a
    // fallback once the list turns out to hold only unknown ids.
    const Case cases[] = {
        {"free, empty reply", freeBody, ""},
        {"free, no dash", freeBody, "抱歉，我无法推荐"},
        {"candidates, empty reply", candidateBody, ""},
        {"candidates, bare null", candidateBody, "null"},
        {"candidates, unknown ids only", candidateBody, "[\"s9\"]\ns1"},
    };
    for (const Case& c : cases) {
        // One reply is queued for each request, so every case meets its own text.
        model.enqueue(ScriptedReply::openAiText(c.reply));
        HttpReply r = post(c.body);
        EXPECT_EQ(r.status, 200) << c.name;
        EXPECT_EQ(r.body, R"({"recommendations":[]})") << c.name;
    }
}

TEST_F(Recommendations, CountIsDefaultedAndCapped) {
    std::string lines;
    // Thirty usable lines are more than the cap of 20, so the length of the result is set by the
    // count and not by what the model offers.
    for (int i = 0; i < 30; ++i) lines += "歌" + std::to_string(i) + " - 手\n";
    model.setDefault(ScriptedReply::openAiText(lines));
    struct Case {
        std::string count;
        std::string wantAsk;
        std::size_t wantItems;
    };
    // A missing count and 0 both become 5, 100 is cut to 20, and 7 is kept. Each row checks the
    // number twice, in the prompt and in the result, since the model may send more than it was
    // asked for.
    const Case cases[] = {{"", "推荐 5 首", 5}, {R"(,"count":0)", "推荐 5 首", 5}, {R"(,"count":100)", "推荐 20 首", 20},
                          {R"(,"count":7)", "推荐 7 首", 7}};
    for (const Case& c : cases) {
        // The number of requests so far is also the index of the next one's prompt, which is how
        // the right prompt is found below.
        const std::size_t before = model.requestCount();
        HttpReply r = post(R"({"song":{"title":"T","artist":"A"})" + c.count + "}");
        // Stops here on a failure, because an error body has no "recommendations" list to look
        // into below.
        ASSERT_EQ(r.status, 200);
        auto doc = json::parseDocument(r.body);
        ASSERT_TRUE(doc.ok());
        EXPECT_EQ(doc->find("recommendations")->items().size(), c.wantItems) << c.count;
        EXPECT_NE(promptsSent(model).at(before).find(c.wantAsk), std::string::npos) << c.count;
    }
}

TEST_F(Recommendations, UpstreamFailureKeepsItsStatusAndMessage) {
    model.setDefault(ScriptedReply::json(500, "{}"));  // the one retry fails too
    HttpReply r = post(R"({"song":{"title":"T","artist":"A"}})");
    // The upstream's 500 becomes 502 for the client; the original number survives only in the
    // message.
    EXPECT_EQ(r.status, 502);
    EXPECT_EQ(r.body, errorBody("AI 上游请求失败: HTTP 500"));
}

}  // namespace
}  // namespace melvo::testing
