// Saving the configuration through PUT/POST /api/config against the running service.
#include <gtest/gtest.h>

#include <vector>

#include "support/config_fixture.hpp"
#include "support/fake_model_server.hpp"

namespace melvo::testing {
namespace {

constexpr std::size_t limit = 131072;
const std::string invalidBody = R"({"error":"请求体必须是合法 JSON"})";
const std::string tooLarge = R"({"error":"请求体过大"})";
const std::string navNotHttp = R"({"error":"Navidrome 地址填写有误，需要以 http:// 或 https:// 开头的完整地址。"})";
const std::string navUserInfo = R"({"error":"Navidrome 地址里不要带账号密码。"})";
const std::string aiNotHttp = R"({"error":"AI API 地址填写有误，需要以 http:// 或 https:// 开头的完整地址。"})";
const std::string aiUserInfo = R"({"error":"AI API 地址里不要带账号密码。"})";

// A body of exactly `size` bytes holding one object, padded inside a text.
std::string objectOfSize(std::size_t size) {
    const std::string head = R"({"username":")";
    const std::string tail = R"("})";
    return head + std::string(size - head.size() - tail.size(), 'a') + tail;
}

TEST(ConfigSave, RejectedBodiesLeaveTheFileAlone) {
    ConfigService s;
    const auto configPath = s.docsDir() / "config.json";
    const std::string before = slurp(configPath);
    ASSERT_FALSE(before.empty());

    struct Case {
        std::string body;
        int status;
        std::string reply;
    };
    const Case cases[] = {
        {"", 400, invalidBody},
        {"{", 400, invalidBody},
        {"[]", 400, invalidBody},
        {"\"text\"", 400, invalidBody},
        {R"({"serverUrl": 5})", 400, invalidBody},
        {R"({"aiRecommendation": {"enabled": "true"}})", 400, invalidBody},
        {R"({"aiRecommendation": []})", 400, invalidBody},
        {R"({"serverUrl": "nas:4533"})", 400, navNotHttp},
        {R"({"serverUrl": "ftp://nas"})", 400, navNotHttp},
        {R"({"serverUrl": "http://"})", 400, navNotHttp},
        {R"({"serverUrl": "http://me:secret@nas:4533"})", 400, navUserInfo},
        // The address is checked before the AI one, whatever their order in the body.
        {R"({"aiRecommendation": {"apiUrl": "x"}, "serverUrl": "http://u@nas"})", 400, navUserInfo},
        {R"({"aiRecommendation": {"apiUrl": "api.example.com/v1"}})", 400, aiNotHttp},
        {R"({"aiRecommendation": {"apiUrl": "https://key@api.example.com/v1"}})", 400, aiUserInfo},
        {objectOfSize(limit + 1), 413, tooLarge},
        {objectOfSize(limit + 1) + std::string(1000, ' '), 413, tooLarge},
        {"   " + objectOfSize(limit), 413, tooLarge},
    };
    for (const Case& c : cases) {
        const HttpReply r = s.put(c.body);
        EXPECT_EQ(r.status, c.status) << c.body.substr(0, 80);
        EXPECT_EQ(r.body, c.reply) << c.body.substr(0, 80);
        EXPECT_EQ(r.header("Content-Type"), "application/json; charset=utf-8");
    }
    EXPECT_EQ(slurp(configPath), before);
    EXPECT_EQ(s.log().find("配置已保存到"), std::string::npos);
}

TEST(ConfigSave, TheOwnersTimeLimit) {
    ConfigService s;
    const auto path = s.docsDir() / "config.json";
    const std::string ai = R"({"aiRecommendation": {"apiUrl": "https://api/v1/chat/completions", "model": "m")";
    ASSERT_EQ(s.put(ai + "}}").status, 200);
    const std::string without = slurp(path);
    EXPECT_EQ(without.find("timeoutSeconds"), std::string::npos) << without;
    ASSERT_EQ(s.put(ai + R"(, "timeoutSeconds": 0}})").status, 200);
    EXPECT_EQ(slurp(path), without) << "0 writes no field";

    ASSERT_EQ(s.put(ai + R"(, "timeoutSeconds": 120}})").status, 200);
    EXPECT_NE(slurp(path).find("\"model\": \"m\",\n    \"timeoutSeconds\": 120\n"), std::string::npos) << slurp(path);
    const HttpReply shown = s.get("/api/config");
    EXPECT_NE(shown.body.find(R"("timeoutSeconds":120)"), std::string::npos) << shown.body;

    const std::string stored = slurp(path);
    for (std::string_view bad : {"601", "-5", "2.5", "\"sixty\"", "true"}) {
        const HttpReply r = s.put(ai + R"(, "timeoutSeconds": )" + std::string(bad) + "}}");
        EXPECT_EQ(r.status, 400) << bad;
        EXPECT_NE(r.body.find("timeoutSeconds"), std::string::npos) << r.body;
    }
    EXPECT_EQ(slurp(path), stored);
    ASSERT_EQ(s.put(ai + "}}").status, 200);
    EXPECT_EQ(slurp(path), without) << "a save without the field removes it";
}

TEST(ConfigSave, ValueEndingWithinTheLimitIsAcceptedWhateverFollows) {
    ConfigService s;
    for (const std::string& body : std::vector<std::string>{objectOfSize(limit) + std::string(limit + 10, 'x'),
                                    R"({"serverUrl": "http://nas:4533"} trailing [garbage)",
                                    R"({"serverUrl": "http://nas:4533"}{"serverUrl": 1})"}) {
        const HttpReply r = s.put(body);
        EXPECT_EQ(r.status, 200) << r.body;
    }
}

TEST(ConfigSave, StoresCleanedFieldsWithExplicitSwitch) {
    ConfigService s;
    const HttpReply r = s.put(
        R"({"ServerUrl": "  http://NAS:4533/ ", "username": " u ", "password": "  p w ",)"
        R"( "aiRecommendation": {"enabled": true, "provider": "Anthropic", "apiUrl": " https://api/v1/messages",)"
        R"( "apiKey": " sk-1 ", "apiKeySet": false, "model": " m ", "unknown": [1]}})",
        {{"X-HC-User-ID", "nobody"}}, "POST");
    ASSERT_EQ(r.status, 200) << r.body;
    const std::string path = (s.docsDir() / "config.json").string();
    EXPECT_EQ(r.body, R"({"aiUsable":true,"configFile":")" + path + R"(","ok":true})");
    EXPECT_EQ(slurp(path), savedBytes("http://NAS:4533/", "u", "p w", true, "openai", "https://api/v1/messages",
                                      "sk-1", "m"));
    EXPECT_TRUE(s.svc().waitForLog("配置已保存到 " + path));

    ASSERT_EQ(s.put(R"({"aiRecommendation": {"provider": " anthropic ", "apiUrl": "https://api/v1/messages"}})").status,
              200);
    // An empty key field keeps the stored key for the same address.
    EXPECT_EQ(slurp(path), savedBytes("", "", "", false, "anthropic", "https://api/v1/messages", "sk-1", ""));
}

TEST(ConfigSave, StoredKeyNeverFollowsANewServer) {
    const std::string a = "http://a.example/v1/chat/completions";
    ConfigService s({}, true, {{"docs/config.json", savedBytes("", "", "", true, "openai", a, "sk-OWNER", "m")}});
    const std::string path = (s.docsDir() / "config.json").string();
    const std::string before = slurp(path);
    auto body = [](const std::string& url, const std::string& key, const std::string& extra = "") {
        return R"({"aiRecommendation": {"enabled": true, "apiUrl": ")" + url + R"(", "apiKey": ")" + key +
               R"(", "model": "m")" + extra + "}}";
    };

    // Another host, scheme or port with an empty key field: refused, nothing saved.
    for (const std::string url : {"http://b.example/v1/chat/completions", "https://a.example/v1/chat/completions",
                                  "http://a.example:8080/v1/chat/completions", ""}) {
        const HttpReply r = s.put(body(url, ""));
        EXPECT_EQ(r.status, 400) << url;
        EXPECT_EQ(r.body, R"({"error":"API 地址换了，请重新填写 API Key。"})") << url;
        EXPECT_EQ(slurp(path), before) << url;
    }
    // The same server under another path keeps it.
    ASSERT_EQ(s.put(body("http://a.example/v2/chat/completions", " ")).status, 200);
    EXPECT_EQ(slurp(path), savedBytes("", "", "", true, "openai", "http://a.example/v2/chat/completions", "sk-OWNER", "m"));
    // A key typed for the new server goes with it.
    ASSERT_EQ(s.put(body("http://b.example/v1/chat/completions", "sk-B")).status, 200);
    EXPECT_EQ(slurp(path), savedBytes("", "", "", true, "openai", "http://b.example/v1/chat/completions", "sk-B", "m"));
    EXPECT_EQ(s.log().find("sk-"), std::string::npos);
}

TEST(ConfigSave, KeyStoredForTheEnvironmentsAddressStaysWithIt) {
    // The file names no address, so the key was stored for AI_API_URL's.
    ConfigService s(Env{{"AI_API_URL", "https://env.example/v1/chat/completions"}}, true,
                    {{"docs/config.json", R"({"aiRecommendation": {"apiKey": "sk-OWNER"}})"}});
    const std::string path = (s.docsDir() / "config.json").string();
    EXPECT_EQ(s.put(R"({"aiRecommendation": {"apiUrl": "https://b.example/v1/chat/completions"}})").status, 400);
    ASSERT_EQ(s.put(R"({"aiRecommendation": {"apiUrl": "https://env.example/v2"}})").status, 200);
    EXPECT_EQ(slurp(path), savedBytes("", "", "", false, "openai", "https://env.example/v2", "sk-OWNER", ""));
    ASSERT_EQ(s.put("{}").status, 200);  // an empty address means the environment's again
    EXPECT_EQ(slurp(path), savedBytes("", "", "", false, "openai", "", "sk-OWNER", ""));
}

TEST(ConfigSave, ClearApiKeyRemovesTheStoredKey) {
    const std::string a = "http://a.example/v1/chat/completions";
    ConfigService s({}, true, {{"docs/config.json", savedBytes("", "", "", true, "openai", a, "sk-OWNER", "m")}});
    const std::string path = (s.docsDir() / "config.json").string();
    auto body = [](const std::string& url, const std::string& key) {
        return R"({"aiRecommendation": {"enabled": false, "apiUrl": ")" + url + R"(", "apiKey": ")" + key +
               R"(", "model": "m", "clearApiKey": true}})";
    };
    // Even for another server: nothing is carried there.
    const HttpReply r = s.put(body("http://b.example/v1/chat/completions", ""));
    ASSERT_EQ(r.status, 200) << r.body;
    EXPECT_EQ(slurp(path), savedBytes("", "", "", false, "openai", "http://b.example/v1/chat/completions", "", "m"));
    const HttpReply got = s.get("/api/config");
    EXPECT_NE(got.body.find(R"("apiKeySet":false)"), std::string::npos) << got.body;
    EXPECT_EQ(got.body.find("clearApiKey"), std::string::npos) << got.body;

    ASSERT_EQ(s.put(R"({"aiRecommendation": {"apiUrl": ")" + a + R"(", "apiKey": "sk-2"}})").status, 200);
    // A key typed together with the wish to clear is stored as typed.
    ASSERT_EQ(s.put(body(a, " sk-3 ")).status, 200);
    EXPECT_EQ(slurp(path), savedBytes("", "", "", false, "openai", a, "sk-3", "m"));
    // Without the flag (or with it false) an empty field keeps the key.
    ASSERT_EQ(s.put(R"({"aiRecommendation": {"apiUrl": ")" + a + R"(", "clearApiKey": false}})").status, 200);
    EXPECT_EQ(slurp(path), savedBytes("", "", "", false, "openai", a, "sk-3", ""));
}

TEST(ConfigSave, SecretsAreRefusedWhenTooLongAndNeverCut) {
    FakeModelServer model;
    ConfigService s;
    const std::string path = (s.docsDir() / "config.json").string();
    const std::string before = slurp(path);
    // JSON-safe bytes only, so the file holds them as they are.
    const std::string key453 = "sk-" + std::string(297, 'k') + "密" + std::string(150, 'z');
    ASSERT_EQ(key453.size(), 453u);
    auto body = [&](const std::string& password, const std::string& key) {
        return R"({"password": ")" + password + R"(", "aiRecommendation": {"enabled": true, "apiUrl": ")" +
               model.url() + R"(", "apiKey": ")" + key + R"(", "model": "m"}})";
    };
    struct Refused {
        std::string password;
        std::string key;
        std::string reply;
    };
    const Refused refused[] = {
        {std::string(301, 'p'), "k", R"({"error":"密码太长（最多 300 字节）。"})"},
        {"  " + std::string(299, 'p') + "密 ", "k", R"({"error":"密码太长（最多 300 字节）。"})"},
        {"p", std::string(4097, 'k'), R"({"error":"API Key 太长（最多 4096 字节）。"})"},
    };
    for (const Refused& c : refused) {
        const HttpReply r = s.put(body(c.password, c.key));
        EXPECT_EQ(r.status, 400);
        EXPECT_EQ(r.body, c.reply);
        EXPECT_EQ(slurp(path), before);
    }

    const std::string password300 = std::string(297, 'p') + "密";
    ASSERT_EQ(s.put(body(" " + password300 + "\\t", std::string(4096, 'k'))).status, 200);
    EXPECT_EQ(slurp(path), savedBytes("", "", password300, true, "openai", model.url(), std::string(4096, 'k'), "m"));
    ASSERT_EQ(s.put(body(password300, "  " + key453 + " ")).status, 200);
    EXPECT_EQ(slurp(path), savedBytes("", "", password300, true, "openai", model.url(), key453, "m"));

    // And the model API receives the whole key.
    model.enqueue(ScriptedReply::openAiText("《A》- B"));
    const HttpReply r = request(s.port(), "POST", "/api/ai/recommendations", {{"Content-Type", "application/json"}},
                                R"({"song":{"title":"T","artist":"A"}})");
    EXPECT_EQ(r.status, 200) << r.body;
    ASSERT_EQ(model.requestCount(), 1u);
    EXPECT_EQ(model.requests()[0].header("Authorization"), "Bearer " + key453);
}

TEST(ConfigSave, NullOrEmptyBodyStoresEmptyConfigurationAndKeepsKey) {
    ConfigService s({}, true, {{"docs/config.json", R"({"serverUrl": "http://old", "aiRecommendation": {"apiKey": "sk-keep"}})"}});
    const std::string path = (s.docsDir() / "config.json").string();
    for (const std::string& body : std::vector<std::string>{"null", "{}", R"({"aiRecommendation": {"apiKey": " \t "}})"}) {
        const HttpReply r = s.put(body);
        ASSERT_EQ(r.status, 200) << body << r.body;
        EXPECT_EQ(slurp(path), savedBytes("", "", "", false, "openai", "", "sk-keep", "")) << body;
    }
    ASSERT_EQ(s.put(R"({"aiRecommendation": {"apiKey": "sk-new"}})").status, 200);
    EXPECT_EQ(slurp(path), savedBytes("", "", "", false, "openai", "", "sk-new", ""));

    const std::string log = s.log();
    EXPECT_EQ(log.find("sk-keep"), std::string::npos);
    EXPECT_EQ(log.find("sk-new"), std::string::npos);
}

TEST(ConfigSave, NoStoredSectionSavesEmptyKey) {
    ConfigService s({}, true, {{"docs/config.json", R"({"serverUrl": "http://old"})"}});
    ASSERT_EQ(s.put("{}").status, 200);
    EXPECT_EQ(slurp(s.docsDir() / "config.json"), savedBytes("", "", "", false, "openai", "", "", ""));
}

TEST(ConfigSave, AiUsableFollowsTheSavedFileAndEnvironment) {
    const std::string full = R"({"aiRecommendation": {"enabled": true, "apiUrl": "https://api/v1/chat/completions",)"
                             R"( "apiKey": "sk-x", "model": "m"}})";
    const std::string noModel = R"({"aiRecommendation": {"enabled": true, "apiUrl": "https://api/v1/chat/completions",)"
                                R"( "apiKey": "sk-x"}})";
    {
        ConfigService s;
        EXPECT_NE(s.put(full).body.find(R"("aiUsable":true)"), std::string::npos);
        EXPECT_NE(s.put(noModel).body.find(R"("aiUsable":false)"), std::string::npos);
        // The switch off beats a complete section.
        EXPECT_NE(s.put(R"({"aiRecommendation": {"enabled": false, "apiUrl": "https://a/v1", "apiKey": "k",)"
                        R"( "model": "m"}})")
                      .body.find(R"("aiUsable":false)"),
                  std::string::npos);
    }
    {
        ConfigService s(Env{{"AI_MODEL", "env-model"}});
        EXPECT_NE(s.put(noModel).body.find(R"("aiUsable":true)"), std::string::npos);
        const json::Value got = parseReply(s.get("/api/config"));
        EXPECT_EQ(member(got, {"config", "aiRecommendation", "model"}).text(), "env-model");
        EXPECT_TRUE(member(got, {"aiUsable"}).asBool());
    }
}

TEST(ConfigSave, WriteFailureAnswers500AndLogs) {
    TempDir dir;
    dir.write("blocker", "a plain file where a folder should be");
    ConfigService s(Env{{"CONFIG_PATH", (dir.path() / "blocker" / "config.json").string()}});
    const HttpReply r = s.put(R"({"aiRecommendation": {"apiKey": "sk-secret"}})");
    EXPECT_EQ(r.status, 500);
    EXPECT_EQ(r.body, R"({"error":"配置写入失败，请检查应用文稿权限。"})");
    EXPECT_TRUE(s.svc().waitForLog("[melvo] 保存配置失败: "));
    EXPECT_EQ(s.log().find("sk-secret"), std::string::npos);
}

}  // namespace
}  // namespace melvo::testing
