// POST /api/ai/artists against the running service and a fake model API.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <string>
#include <vector>

#include "support/ai_endpoint_fixture.hpp"

namespace melvo::testing {
namespace {

constexpr std::string_view artistsPath = "/api/ai/artists";
constexpr std::size_t stationBodyLimit = 524288;

class StationArtists : public ::testing::Test {
protected:
    FakeModelServer model;
    Service svc{aiEnv(model)};

    HttpReply post(std::string body) { return postJson(svc, artistsPath, std::move(body)); }
};

const std::string validBody = R"({"seed":{"title":"晴天","artist":"周杰伦"},"artists":["歌手A","歌手B"]})";

std::string bodyOfSize(std::size_t size) {
    return paddedBody(R"({"seed":{"title":"T","artist":"A"},"artists":["歌手A"],"pad":")", size);
}

TEST_F(StationArtists, RefusesBadRequestsWithTheirStatusAndMessage) {
    struct Case {
        std::string name;
        std::string body;
        int status;
        std::string message;
    };
    const Case cases[] = {
        {"body over the limit", bodyOfSize(stationBodyLimit + 1), 413, "请求体过大"},
        {"empty body", "", 400, "请求体必须是合法 JSON"},
        {"not JSON", "artists please", 400, "请求体必须是合法 JSON"},
        {"round as a string", R"({"seed":{"title":"T","artist":"A"},"artists":["歌手A"],"round":"2"})", 400,
         "请求体必须是合法 JSON"},
        {"count as a string", R"({"seed":{"title":"T","artist":"A"},"artists":["歌手A"],"count":"2"})", 400,
         "请求体必须是合法 JSON"},
        {"year with a fraction", R"({"seed":{"title":"T","artist":"A","year":1.5},"artists":["歌手A"]})", 400,
         "请求体必须是合法 JSON"},
        {"seed of white space", R"({"seed":{"title":" \u3000 ","artist":"A"},"artists":["歌手A"]})", 400,
         "缺少有效的歌曲信息"},
        {"no seed", R"({"artists":["歌手A"]})", 400, "缺少有效的歌曲信息"},
        {"every offered artist was played",
         R"({"seed":{"title":"T","artist":"A"},"artists":["歌手A"," 歌手B"],"played":["歌手B","歌手A"]})", 400,
         "没有可用的歌手了"},
        {"no artists", R"({"seed":{"title":"T","artist":"A"},"artists":[" ",""]})", 400, "没有可用的歌手了"},
    };
    for (const Case& c : cases) {
        HttpReply r = post(c.body);
        EXPECT_EQ(r.status, c.status) << c.name;
        EXPECT_EQ(r.body, errorBody(c.message)) << c.name;
        EXPECT_EQ(r.header("Content-Type"), "application/json; charset=utf-8") << c.name;
    }
    EXPECT_EQ(model.requestCount(), 0u);
}

TEST_F(StationArtists, AcceptsABodyAtTheLimitAndTextAfterTheFirstValue) {
    model.setDefault(ScriptedReply::openAiText(R"(["歌手A"])"));
    HttpReply atLimit = post(bodyOfSize(stationBodyLimit));
    EXPECT_EQ(atLimit.status, 200);
    EXPECT_EQ(atLimit.body, R"({"artists":["歌手A"]})");

    HttpReply trailing = post(validBody + " and then some words");
    EXPECT_EQ(trailing.status, 200);
    EXPECT_EQ(trailing.body, R"({"artists":["歌手A"]})");
}

TEST_F(StationArtists, AnswersOnlyNamesFromTheOfferedList) {
    struct Case {
        std::string name;
        std::string reply;
        std::string want;
    };
    const Case cases[] = {
        {"array", R"(["歌手B","歌手X","歌手B","歌手A"])", R"({"artists":["歌手B","歌手A"]})"},
        {"fenced array", "```json\n[\"歌手A\"]\n```", R"({"artists":["歌手A"]})"},
        {"lines with markers and curly quotes", "好的：\n1. 歌手B\n- “歌手A”，\n", R"({"artists":["歌手B","歌手A"]})"},
        {"array of numbers", "[1, 2]", R"({"artists":[]})"},
        {"unknown names only", R"(["歌手X"])", R"({"artists":[]})"},
        {"empty reply", "", R"({"artists":[]})"},
    };
    for (const Case& c : cases) {
        model.enqueue(ScriptedReply::openAiText(c.reply));
        HttpReply r = post(validBody);
        EXPECT_EQ(r.status, 200) << c.name;
        EXPECT_EQ(r.body, c.want) << c.name;
        EXPECT_EQ(r.header("Cache-Control"), "no-store") << c.name;
    }
}

TEST_F(StationArtists, PromptHoldsTheCleanedRequest) {
    model.setDefault(ScriptedReply::openAiText(""));
    const std::string body = R"({
        "seed": {"id": "x", "title": " 晴天 ", "artist": "周杰伦", "album": "叶惠美", "genre": " 流行 ", "year": 3000},
        "recent": [{"title": "稻香", "artist": "周杰伦", "year": 3000}, {"title": "无歌手"}],
        "favorites": ["王菲", "王菲", " "],
        "played": ["歌手P"],
        "artists": ["歌手A", "歌手P", "歌手p"],
        "round": 2,
        "count": 50
    })";
    ASSERT_EQ(post(body).status, 200);
    const std::string want =
        "我在听一个音乐电台，需要你帮我决定接下来往哪个方向走。\n\n"
        "电台起点：晴天 - 周杰伦（专辑:叶惠美，流派:流行，3000年）\n"
        "\n最近播过（从新到旧）：\n"
        "  稻香 - 周杰伦\n"
        "\n我常听或收藏的歌手：王菲\n"
        "\n这个电台前面几轮已经放过这些歌手（它们不在下面的可选名单里）：\n"
        "  歌手P\n"
        "\n可选的歌手名单：\n歌手A\n歌手p\n"
        "\n请从上面这份名单里挑出最多 12 位歌手。\n"
        "\n这是第 2 轮，前面的方向已经放了一段时间，需要换一批歌手：\n"
        "风格半径可以比上一轮再放开一点，往相邻的风格、相近的年代走，\n"
        "但整体听起来仍然要像同一个电台，不要跳到毫不相干的东西上。\n"
        "\n输出要求：\n"
        "1. 只返回 JSON 字符串数组，例如 [\"歌手A\",\"歌手B\"]，不要解释\n"
        "2. 名字必须逐字来自上面的可选名单，不要改写、不要合并、不要新增\n"
        "3. 按适合程度从高到低排序\n"
        "4. 不要全部集中在一个风格上，给电台留一点自然的变化";
    auto prompts = promptsSent(model);
    ASSERT_EQ(prompts.size(), 1u);
    EXPECT_EQ(prompts[0], want);
}

TEST_F(StationArtists, CountAndRoundDefaultsAndCaps) {
    struct Case {
        std::string extra;
        std::string wantAsk;
        std::size_t wantAtMost;
        bool firstRound;
    };
    const Case cases[] = {
        {"", "最多 6 位歌手", 6, true},
        {R"(,"count":0,"round":0)", "最多 6 位歌手", 6, true},
        {R"(,"count":50,"round":-4)", "最多 12 位歌手", 12, true},
        {R"(,"count":3,"round":7)", "最多 3 位歌手", 3, false},
    };
    std::string offered, reply = "[";
    for (int i = 0; i < 20; ++i) {
        offered += (i ? ",\"n" : "\"n") + std::to_string(i) + "\"";
        reply += (i ? ",\"n" : "\"n") + std::to_string(i) + "\"";
    }
    reply += "]";
    model.setDefault(ScriptedReply::openAiText(reply));
    for (const Case& c : cases) {
        const std::size_t before = model.requestCount();
        HttpReply r = post(R"({"seed":{"title":"T","artist":"A"},"artists":[)" + offered + "]" + c.extra + "}");
        ASSERT_EQ(r.status, 200) << c.extra;
        auto doc = json::parseDocument(r.body);
        ASSERT_TRUE(doc.ok());
        EXPECT_EQ(doc->find("artists")->items().size(), c.wantAtMost) << c.extra;
        const std::string prompt = promptsSent(model).at(before);
        EXPECT_NE(prompt.find(c.wantAsk), std::string::npos) << c.extra;
        EXPECT_EQ(prompt.find("要求风格、情绪、年代适合接在") != std::string::npos, c.firstRound) << c.extra;
    }
}

TEST_F(StationArtists, OffersAtMost800NamesLessThePlayedOnes) {
    std::string offered, played;
    for (int i = 0; i < 900; ++i) offered += (i ? ",\"a" : "\"a") + std::to_string(i % 850) + "\"";
    for (int i = 0; i < 10; ++i) played += (i ? ",\"a" : "\"a") + std::to_string(i * 7) + "\"";
    model.setDefault(ScriptedReply::openAiText("[\"a799\", \"a800\", \"a7\"]"));
    HttpReply r = post(R"({"seed":{"title":"T","artist":"A"},"round":2,"artists":[)" + offered + "],\"played\":[" +
                       played + "]}");
    ASSERT_EQ(r.status, 200);
    EXPECT_EQ(r.body, R"({"artists":["a799"]})");

    const std::string prompt = promptsSent(model).at(0);
    const std::string listStart = "\n可选的歌手名单：\n";
    const std::size_t from = prompt.find(listStart) + listStart.size();
    const std::size_t to = prompt.find("\n\n请从上面");
    std::string list = prompt.substr(from, to - from);
    EXPECT_EQ(std::count(list.begin(), list.end(), '\n') + 1, 790);
}

TEST_F(StationArtists, UpstreamFailuresKeepTheirStatusAndMessage) {
    // Tried twice: a 429 may pass, and the one retry fails alike.
    model.setDefault(ScriptedReply::json(429, R"({"error":"slow down"})"));
    HttpReply r = post(validBody);
    EXPECT_EQ(r.status, 502);
    EXPECT_EQ(r.body, errorBody("AI 上游请求失败: HTTP 429"));
    EXPECT_TRUE(svc.waitForLog("[melvo] AI 上游暂时不可用（HTTP 429），1000 毫秒后重试一次\n"));
    EXPECT_TRUE(svc.waitForLog("[melvo] AI 上游返回 HTTP 429\n"));
    EXPECT_EQ(model.requestCount(), 2u);
}

TEST(StationArtistsSettings, IncompleteSettingsAreReportedByTheModelCall) {
    FakeModelServer model;
    struct Case {
        std::map<std::string, std::string> env;
        int status;
        std::string message;
    };
    const Case cases[] = {
        {{{"AI_API_URL", ""}, {"AI_API_KEY", ""}}, 500, "AI API 地址无效"},
        {{{"AI_MODEL", ""}}, 503, "AI 服务端配置不完整"},
        {{{"AI_ENABLED", "false"}}, 503, "AI 推荐未启用"},
    };
    for (const Case& c : cases) {
        Service svc(aiEnv(model, c.env));
        HttpReply r = postJson(svc, artistsPath, validBody);
        EXPECT_EQ(r.status, c.status) << c.message;
        EXPECT_EQ(r.body, errorBody(c.message));
    }
    EXPECT_EQ(model.requestCount(), 0u);
}

}  // namespace
}  // namespace melvo::testing
