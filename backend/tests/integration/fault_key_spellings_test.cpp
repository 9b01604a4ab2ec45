// A provider that echoes the stored API key in other spellings: in its error
// words (escaped, cut at the 200th character, split over two lines, encoded,
// in other letter case) and among its model ids. Neither the connection
// check's reply nor the log may show any of it.
#include <gtest/gtest.h>

#include <mutex>
#include <string>
#include <vector>

#include "core/json_reader.hpp"
#include "support/config_fixture.hpp"
#include "support/fake_model_server.hpp"

namespace melvo::testing {
namespace {

// '/', '+' and '=' make the escaped and encoded spellings differ from the key.
const std::string storedKey = "sk-Proj/AbCdEf0123456789+xyz=";

std::string lowerWithoutSpaces(std::string_view text) {
    std::string out;
    for (char c : text) {
        if (c == ' ') continue;
        out += static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
    }
    return out;
}

// Every 8-character run of every spelling, in lower case: what must never be
// seen (spaces taken out, since the service shows a line break as one).
std::vector<std::string> forbiddenRuns() {
    const std::string spellings[] = {
        storedKey,
        "sk-Proj%2FAbCdEf0123456789%2Bxyz%3D",
        "c2stUHJvai9BYkNkRWYwMTIzNDU2Nzg5K3h5ej0=",
        "sk-Proj\\/AbCdEf0123456789+xyz=",
    };
    std::vector<std::string> runs;
    for (const std::string& s : spellings) {
        const std::string lower = lowerWithoutSpaces(s);
        for (std::size_t i = 0; i + 8 <= lower.size(); ++i) runs.push_back(lower.substr(i, 8));
    }
    return runs;
}

// The first run of the key seen in text, or "".
std::string leak(std::string_view text) {
    const std::string seen = lowerWithoutSpaces(text);
    for (const std::string& run : forbiddenRuns()) {
        if (seen.find(run) != std::string::npos) return run;
    }
    return {};
}

std::string unicodeEscaped(std::string_view text) {
    std::string out;
    char buf[8];
    for (char c : text) {
        std::snprintf(buf, sizeof buf, "\\u%04x", static_cast<unsigned char>(c));
        out += buf;
    }
    return out;
}

class KeySpellings : public ::testing::Test {
protected:
    void SetUp() override {
        model.setHandler([this](const RecordedRequest& r) {
            if (r.target == "/v1/models")
                return ScriptedReply::json(200, R"({"data":[{"id":"gpt-a"},{"id":")" + storedKey + R"("},)"
                                                R"({"id":"ft:)" + storedKey + R"(:v1"}]})");
            std::lock_guard lock(mu);
            return ScriptedReply::json(401, R"({"error":{"message":")" + refusal + R"("}})");
        });
        s = std::make_unique<ConfigService>(
            std::map<std::string, std::string>{}, true,
            std::map<std::string, std::string>{
                {"docs/config.json", R"({"aiRecommendation":{"enabled":true,"provider":"openai","apiUrl":")" +
                                         model.url() + R"(","apiKey":")" + storedKey + R"(","model":"gpt-a"}})"}});
    }

    void refuseWith(std::string words) {
        std::lock_guard lock(mu);
        refusal = std::move(words);
    }

    FakeModelServer model;
    std::unique_ptr<ConfigService> s;
    std::mutex mu;
    std::string refusal;
};

TEST_F(KeySpellings, NoSpellingOfTheKeyReachesThePageOrTheLog) {
    const std::string pad(185, '.');
    struct Case {
        const char* name;
        std::string words;  // as the JSON body carries them
        std::string shortHalf = {};  // a piece shorter than a run that must go too
    };
    const Case cases[] = {
        {"as it is", "Incorrect API key provided: " + storedKey},
        {"slash escaped, across the cut", pad + " sk-Proj\\/AbCdEf0123456789+xyz="},
        {"unicode escaped, across the cut", pad + " " + unicodeEscaped(storedKey)},
        {"split by a line break", "key sk-Pr\\noj/AbCdEf0123456789+xyz= refused", "sk-pr"},
        {"url-encoded", "bad key=sk-Proj%2FAbCdEf0123456789%2Bxyz%3D"},
        {"base64", "bad token c2stUHJvai9BYkNkRWYwMTIzNDU2Nzg5K3h5ej0="},
        {"lower case", "unknown key sk-proj/abcdef0123456789+xyz="},
    };
    const std::string check = R"({"provider":"openai","apiUrl":")" + model.url() + R"(","apiKey":"","model":"gpt-a"})";
    for (const Case& c : cases) {
        refuseWith(c.words);
        HttpReply r = request(s->port(), "POST", "/api/config/test-ai", {{"Content-Type", "application/json"}}, check);
        ASSERT_EQ(r.status, 200) << c.name << ": " << r.body;
        auto doc = json::parseDocument(r.body);
        ASSERT_TRUE(doc.ok()) << r.body;
        const std::string message = doc->find("message")->text();
        EXPECT_NE(message.find("API Key 被拒绝（HTTP 401）"), std::string::npos) << c.name << ": " << message;
        EXPECT_NE(message.find("***"), std::string::npos) << c.name << ": " << message;
        EXPECT_EQ(leak(message), "") << c.name << ": " << message;
        EXPECT_EQ(leak(r.body), "") << c.name << ": " << r.body;
        if (!c.shortHalf.empty()) {
            EXPECT_EQ(lowerWithoutSpaces(message).find(c.shortHalf), std::string::npos) << message;
        }
        const json::Value* models = doc->find("models");
        ASSERT_NE(models, nullptr) << r.body;
        std::vector<std::string> ids;
        for (const json::Value& id : models->items()) ids.push_back(id.text());
        EXPECT_EQ(ids, (std::vector<std::string>{"***", "ft:***:v1", "gpt-a"})) << c.name;

        // The same words from a call for the player go to the log only.
        HttpReply call = request(s->port(), "POST", "/api/ai/recommendations", {{"Content-Type", "application/json"}},
                                 R"({"song":{"title":"T","artist":"A"}})");
        EXPECT_EQ(call.status, 502) << c.name;
    }
    EXPECT_TRUE(s->svc().waitForLog("AI 上游说明"));
    const std::string log = s->log();
    EXPECT_EQ(leak(log), "") << log;
    EXPECT_EQ(lowerWithoutSpaces(log).find("sk-pr"), std::string::npos) << log;
}

}  // namespace
}  // namespace melvo::testing
