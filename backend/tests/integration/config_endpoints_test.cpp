// The health report, the player's bootstrap configuration and the read of the
// settings API, against the running service.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include "support/config_fixture.hpp"
#include "support/disk_faults.hpp"

namespace melvo::testing {
namespace {

const std::string templateText =
    "{\n  \"serverUrl\": \"\",\n  \"username\": \"\",\n  \"password\": \"\",\n  \"aiRecommendation\": {\n"
    "    \"provider\": \"openai\",\n    \"apiUrl\": \"\",\n    \"apiKey\": \"\",\n    \"model\": \"\"\n  }\n}\n";

const std::string fullAi = R"({"serverUrl": "http://file:4533", "username": "fu", "password": "fp",)"
                           R"( "aiRecommendation": {"provider": "openai", "apiUrl": "https://secret-host/v1/chat/completions",)"
                           R"( "apiKey": "sk-very-secret", "model": "secret-model"}})";

void expectNoSecrets(const std::string& text) {
    for (const char* secret : {"sk-very-secret", "secret-host", "secret-model", "sk-env-secret"}) {
        EXPECT_EQ(text.find(secret), std::string::npos) << secret << " in " << text;
    }
}

TEST(ConfigStartup, CreatesFileAndGuideInEmptyDocumentsFolder) {
    ConfigService s;
    const std::string path = (s.docsDir() / "config.json").string();
    EXPECT_EQ(slurp(path), templateText);
    EXPECT_EQ(slurp(s.docsDir() / "使用说明.txt").rfind("Melvo 配置说明\n", 0), 0u);
    const std::string log = s.log();
    const auto created = log.find("[melvo] 已创建配置文件 " + path + "\n");
    const auto docs = log.find("[melvo] 应用文稿 " + s.docsDir().string() + "\n");
    const auto found = log.find("[melvo] 配置文件 " + path + "\n");
    ASSERT_NE(created, std::string::npos) << log;
    ASSERT_NE(docs, std::string::npos) << log;
    ASSERT_NE(found, std::string::npos) << log;
    EXPECT_LT(created, docs);
    EXPECT_LT(docs, found);
}

TEST(ConfigStartup, MovesFallbackFileIntoDocuments) {
    ConfigService s({}, true, {{"var/config.json", fullAi}});
    const std::string path = (s.docsDir() / "config.json").string();
    EXPECT_EQ(slurp(path), fullAi);
    EXPECT_FALSE(fs::exists(s.fallback()));
    EXPECT_NE(s.log().find("[melvo] 已把配置从 " + s.fallback().string() + " 迁移到 " + path + "\n"),
              std::string::npos);
    expectNoSecrets(s.log());
}

TEST(ConfigStartup, NoPlaceForAFileIsLoggedAndServingGoesOn) {
    TempDir dir;
    dir.write("blocker", "x");
    const std::string fallback = (dir.path() / "blocker" / "config.json").string();
    ConfigService s(Env{{"FALLBACK_CONFIG_PATH", fallback}}, false);
    const std::string log = s.log();
    EXPECT_NE(log.find("[melvo] 无法创建配置文件 " + fallback + ": "), std::string::npos) << log;
    EXPECT_NE(log.find("[melvo] 暂时没有配置文件，打开设置页面时会再尝试创建\n"), std::string::npos) << log;
    EXPECT_EQ(s.get("/api/health").status, 200);
}

TEST(ConfigRead, EnvironmentFillsEmptyFileValues) {
    ConfigService s(Env{{"NAVIDROME_URL", " http://env-nas:4533 "}, {"AI_API_KEY", "sk-env-secret"}});
    const HttpReply cfg = s.get("/api/config");
    ASSERT_EQ(cfg.status, 200);
    const std::string path = (s.docsDir() / "config.json").string();
    EXPECT_EQ(cfg.body, R"({"aiUsable":false,"canWrite":true,"config":{"serverUrl":"http://env-nas:4533",)"
                        R"("username":"","password":"","aiRecommendation":{"enabled":false,"provider":"openai",)"
                        R"("apiUrl":"","apiKeySet":true,"apiKeyLastFour":"cret","model":""}},"configFile":")" +
                            path + R"(","expectedFile":")" + path + R"("})");
    EXPECT_EQ(cfg.header("Cache-Control"), "no-store");

    const HttpReply boot = s.get("/config.json");
    ASSERT_EQ(boot.status, 200);
    EXPECT_EQ(boot.body, R"({"aiRecommendation":{"apiKey":"","apiUrl":"/api/ai/recommendations","enabled":false,)"
                         R"("model":"","provider":"server"},"password":"","serverUrl":"http://env-nas:4533",)"
                         R"("username":""})");
    expectNoSecrets(cfg.body + boot.body + s.log());
}

TEST(ConfigRead, BrowserConfigNeverCarriesModelApiDetails) {
    ConfigService s(Env{{"AI_API_KEY", "sk-env-secret"}}, true, {{"docs/config.json", fullAi}});
    const HttpReply boot = s.get("/config.json");
    ASSERT_EQ(boot.status, 200);
    EXPECT_EQ(boot.body, R"({"aiRecommendation":{"apiKey":"","apiUrl":"/api/ai/recommendations","enabled":true,)"
                         R"("model":"","provider":"server"},"password":"fp","serverUrl":"http://file:4533",)"
                         R"("username":"fu"})");
    const HttpReply cfg = s.get("/api/config");
    const HttpReply health = s.get("/api/health");
    EXPECT_EQ(cfg.body.find("apiKey\""), std::string::npos);
    EXPECT_NE(cfg.body.find(R"("apiKeySet":true)"), std::string::npos);
    for (const HttpReply& r : {boot, cfg, health}) EXPECT_EQ(r.body.find("sk-"), std::string::npos) << r.body;
    EXPECT_EQ(s.log().find("sk-"), std::string::npos);

    // Switched on but without a model: the player is told AI is off.
    {
        std::ofstream(s.docsDir() / "config.json")
            << R"({"aiRecommendation": {"enabled": true, "apiUrl": "https://h/v1", "apiKey": "k"}})";
        EXPECT_NE(s.get("/config.json").body.find(R"("enabled":false)"), std::string::npos);
    }
}

// What a read of config.json gave is used again only while the file is at
// the same version: an edit in place that keeps the size and the times, or a
// file made anew, counts from the next request.
TEST(ConfigRead, AnEditKeepingSizeAndTimesCountsFromTheNextRequest) {
    ConfigService s({}, true, {{"docs/config.json", R"({"serverUrl":"http://127.0.0.1:4001"})"}});
    const fs::path path = s.docsDir() / "config.json";
    auto serverIn = [&] {
        const std::string body = s.get("/config.json").body;
        const auto at = body.find("127.0.0.1:");
        return at == std::string::npos ? std::string("none") : body.substr(at, 14);
    };
    EXPECT_EQ(serverIn(), "127.0.0.1:4001");
    EXPECT_EQ(serverIn(), "127.0.0.1:4001");
    struct stat before {};
    ASSERT_EQ(::stat(path.c_str(), &before), 0);
    auto rewrite = [&](const std::string& port) {
        std::ofstream(path, std::ios::trunc) << R"({"serverUrl":"http://127.0.0.1:)" + port + R"("})";
        const timespec times[2] = {before.st_mtim, before.st_mtim};
        ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
    };
    rewrite("4002");
    EXPECT_EQ(serverIn(), "127.0.0.1:4002");
    fs::remove(path);
    rewrite("4003");
    EXPECT_EQ(serverIn(), "127.0.0.1:4003");
}

TEST(ConfigRead, HealthReportsEffectiveSettingsAndFile) {
    // A file without a section: the environment decides everything AI.
    ConfigService s(Env{{"AI_PROVIDER", " anthropic "}, {"AI_ENABLED", "yes"}, {"AI_MODEL", "m1"}}, true,
                    {{"docs/config.json", "{}"}});
    const std::string path = (s.docsDir() / "config.json").string();
    HttpReply r = s.get("/api/health");
    ASSERT_EQ(r.status, 200);
    EXPECT_EQ(r.body, R"({"ai":{"configured":false,"enabled":true,"model":"m1","provider":"anthropic"},)"
                      R"("configFile":")" + path + R"(","httpClient":{"ok":true},"status":"ok"})");

    // An edit by hand counts from the next request; a file that disappears
    // is reported as none (health never creates one).
    // The file holds no address of its own, so its provider word does not
    // override the environment's.
    std::ofstream(path) << R"({"aiRecommendation": {"enabled": false, "provider": "openai"}})";
    EXPECT_EQ(s.get("/api/health").body,
              R"({"ai":{"configured":false,"enabled":false,"model":"m1","provider":"anthropic"},)"
              R"("configFile":")" + path + R"(","httpClient":{"ok":true},"status":"ok"})");
    fs::remove(path);
    EXPECT_NE(s.get("/api/health").body.find(R"("configFile":"")"), std::string::npos);
    EXPECT_FALSE(fs::exists(path));
}

TEST(ConfigRead, ReadingRunsUpkeepForTheRequestingUser) {
    // No documents folder at start: the file goes to the fallback path.
    ConfigService s({}, false);
    ASSERT_TRUE(fs::exists(s.fallback()));
    fs::create_directories(s.docsDir() / "alice");
    fs::create_directories(s.docsDir() / "bob");

    const HttpReply r = s.get("/api/config", {{"X-HC-User-ID", " bob "}});
    ASSERT_EQ(r.status, 200);
    const std::string moved = (s.docsDir() / "bob" / "config.json").string();
    EXPECT_NE(r.body.find(R"("configFile":")" + moved + "\""), std::string::npos) << r.body;
    EXPECT_FALSE(fs::exists(s.fallback()));
    EXPECT_TRUE(fs::exists(s.docsDir() / "bob" / "使用说明.txt"));
    EXPECT_NE(s.log().find("已把配置从 " + s.fallback().string() + " 迁移到 " + moved), std::string::npos);
    EXPECT_FALSE(fs::exists(s.docsDir() / "bob" / ".melvo-write-test"));

    // HEAD does the same work: a removed file is created again.
    fs::remove(moved);
    const HttpReply head = request(s.port(), "HEAD", "/api/config", {{"X-HC-User-ID", "bob"}});
    EXPECT_EQ(head.status, 200);
    EXPECT_EQ(head.body, "");
    EXPECT_EQ(slurp(moved), templateText);
}

TEST(ConfigRead, CannotWriteIsReported) {
    TempDir dir;
    dir.write("blocker", "x");
    ConfigService s(Env{{"CONFIG_PATH", (dir.path() / "blocker" / "config.json").string()}});
    const HttpReply r = s.get("/api/config");
    ASSERT_EQ(r.status, 200);
    EXPECT_NE(r.body.find(R"("canWrite":false)"), std::string::npos) << r.body;
    EXPECT_NE(r.body.find(R"("configFile":"")"), std::string::npos) << r.body;
}

TEST(ConfigRead, AFullDiskCannotBeWritten) {
    TempDir home;
    const fs::path docs = home.path() / "docs";
    fs::create_directories(docs);
    auto env = fullDiskEnv(docs.string());
    env["DOCUMENTS_DIR"] = docs.string();
    Service svc(env);
    ASSERT_TRUE(svc.started()) << svc.log();
    const HttpReply r = get(svc.port(), "/api/config");
    ASSERT_EQ(r.status, 200);
    EXPECT_NE(r.body.find(R"("canWrite":false)"), std::string::npos) << r.body;
    EXPECT_NE(r.body.find(R"("expectedFile":")" + (docs / "config.json").string() + "\""), std::string::npos) << r.body;
    // Nothing of the probes or the failed template is left behind.
    EXPECT_TRUE(fs::is_empty(docs)) << svc.log();
}

TEST(ConfigRead, InvalidFileReadsAsEmptyAndIsLogged) {
    ConfigService s(Env{{"NAVIDROME_USERNAME", "env-user"}}, true,
                    {{"docs/config.json", R"({"serverUrl": 5, "username": "a"})"}});
    const HttpReply boot = s.get("/config.json");
    EXPECT_NE(boot.body.find(R"("username":"env-user")"), std::string::npos) << boot.body;
    EXPECT_TRUE(s.svc().waitForLog("[melvo] 配置不是合法 JSON，已忽略: "));
}

}  // namespace
}  // namespace melvo::testing
