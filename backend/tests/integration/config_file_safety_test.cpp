// A config.json that cannot be read or parsed, and links planted where the
// service writes, against the running service: the owner is told, the file
// is kept aside before a save replaces it, and no write goes through a link.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <ctime>
#include <fstream>
#include <thread>
#include <vector>

#include "support/config_fixture.hpp"
#include "support/disk_faults.hpp"

namespace melvo::testing {
namespace {

const std::string saveBody = R"({"serverUrl": "http://nas:4533", "aiRecommendation": {"apiKey": "sk-NEW"}})";

// The files beside config.json that a save kept.
std::vector<std::string> keptCopies(const fs::path& folder) {
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(folder)) {
        const std::string name = e.path().filename().string();
        if (name.starts_with("config.json.broken-")) names.push_back(name);
    }
    std::sort(names.begin(), names.end());
    return names;
}

std::string fileProblem(const HttpReply& r) {
    const json::Value v = member(parseReply(r), {"fileProblem"});
    return v.isNull() ? std::string() : v.text();
}

// Saves over a file the service cannot use, and checks what the owner and the
// log are told and what is kept.
void expectKeptAsideBySave(ConfigService& s, const std::string& original, const std::string& problemWord) {
    const fs::path config = s.docsDir() / "config.json";
    const HttpReply r = s.put(saveBody);
    ASSERT_EQ(r.status, 200) << r.body;
    const std::vector<std::string> kept = keptCopies(s.docsDir());
    ASSERT_EQ(kept.size(), 1u);
    EXPECT_TRUE(slurp(s.docsDir() / kept[0]) == original) << "the kept copy is the original, byte for byte";
    EXPECT_EQ(member(parseReply(r), {"notice"}).text(), "原配置文件无法" + problemWord + "，已另存为 " + kept[0] + "。");
    EXPECT_TRUE(s.svc().waitForLog("[melvo] 配置文件无法" + problemWord + "，已另存为 " + (s.docsDir() / kept[0]).string() + "\n"));
    EXPECT_EQ(slurp(config), savedBytes("http://nas:4533", "", "", false, "openai", "", "sk-NEW", ""));

    // All is well now: no problem reported, and the next save keeps nothing.
    EXPECT_EQ(fileProblem(s.get("/api/config")), "");
    const HttpReply again = s.put(saveBody);
    ASSERT_EQ(again.status, 200);
    EXPECT_FALSE(parseReply(again).find("notice"));
    EXPECT_EQ(keptCopies(s.docsDir()).size(), 1u);
}

TEST(ConfigFileSafety, UnparsableFileIsReportedAndKeptAsideBeforeASave) {
    const std::string original =
        "{\n  // my server\n  \"serverUrl\": \"http://mine:4533\",\n  \"aiRecommendation\": {\"apiKey\": \"sk-OWNER\",},\n}\n";
    ConfigService s({}, true, {{"docs/config.json", original}});
    const HttpReply r = s.get("/api/config");
    ASSERT_EQ(r.status, 200);
    // The place named is the first fault, the comment, as an editor counts.
    EXPECT_EQ(fileProblem(r), "配置文件不是合法的 JSON（第 2 行第 3 列），保存时会先把原文件另存一份。");
    // The form gets what a lenient reading finds, never the key itself; the
    // service's own reading (aiUsable) stays the strict one.
    EXPECT_EQ(member(parseReply(r), {"config", "serverUrl"}).text(), "http://mine:4533");
    EXPECT_TRUE(member(parseReply(r), {"config", "aiRecommendation", "apiKeySet"}).asBool());
    EXPECT_FALSE(member(parseReply(r), {"aiUsable"}).asBool());
    for (const char* content : {"sk-OWNER", "my server"}) EXPECT_EQ(r.body.find(content), std::string::npos);
    EXPECT_EQ(parseReply(get(s.port(), "/config.json")).find("serverUrl")->text(), "") << "requests read strictly";
    EXPECT_EQ(slurp(s.docsDir() / "config.json"), original) << "reading never changes the file";

    expectKeptAsideBySave(s, original, "解析");
    EXPECT_EQ(s.log().find("sk-OWNER"), std::string::npos);
}

TEST(ConfigFileSafety, SaveOverAnUnparsableFileKeepsTheKeyFoundInIt) {
    // A trailing comma left by hand, and a save from the page with the key
    // field empty: the key stays, for the same server only.
    const std::string original = R"({"serverUrl": "http://mine:4533", "aiRecommendation": {"enabled": true,)"
                                 R"( "apiUrl": "http://127.0.0.1:9/v1/chat/completions", "apiKey": "sk-OWNER",)"
                                 R"( "model": "m",},})";
    ConfigService s({}, true, {{"docs/config.json", original}});
    const fs::path config = s.docsDir() / "config.json";
    const HttpReply got = s.get("/api/config");
    const std::size_t column = original.find(",}") + 1;  // the first trailing comma, 1-based
    EXPECT_EQ(fileProblem(got), "配置文件第 1 行第 " + std::to_string(column) + " 列多了一个逗号，保存时会先把原文件另存一份。");
    EXPECT_EQ(member(parseReply(got), {"configProblem"}).text(),
              "配置文件第 1 行第 " + std::to_string(column) + " 列多了一个逗号。播放器和 AI 现在用不到这些设置：自动登录和 AI 都已失效。");
    EXPECT_EQ(member(parseReply(get(s.port(), "/api/health")), {"configProblem"}).text(),
              member(parseReply(got), {"configProblem"}).text());
    EXPECT_EQ(member(parseReply(got), {"config", "aiRecommendation", "model"}).text(), "m");
    EXPECT_TRUE(member(parseReply(got), {"config", "aiRecommendation", "enabled"}).asBool());
    EXPECT_TRUE(member(parseReply(got), {"config", "aiRecommendation", "apiKeySet"}).asBool());
    EXPECT_EQ(got.body.find("sk-OWNER"), std::string::npos);

    const std::string otherServer = R"({"serverUrl": "http://mine:4533", "aiRecommendation": {"enabled": true,)"
                                    R"( "apiUrl": "http://127.0.0.2:9/v1/chat/completions", "model": "m"}})";
    const HttpReply refused = s.put(otherServer);
    EXPECT_EQ(refused.status, 400) << refused.body;
    EXPECT_EQ(slurp(config), original);
    EXPECT_TRUE(keptCopies(s.docsDir()).empty());

    const HttpReply saved = s.put(R"({"serverUrl": "http://mine:4533", "aiRecommendation": {"enabled": true,)"
                                  R"( "apiUrl": "http://127.0.0.1:9/v1/chat/completions", "model": "m2"}})");
    ASSERT_EQ(saved.status, 200) << saved.body;
    EXPECT_TRUE(member(parseReply(saved), {"aiUsable"}).asBool());
    EXPECT_EQ(slurp(config), savedBytes("http://mine:4533", "", "", true, "openai",
                                        "http://127.0.0.1:9/v1/chat/completions", "sk-OWNER", "m2"));
    ASSERT_EQ(keptCopies(s.docsDir()).size(), 1u);
    EXPECT_EQ(slurp(s.docsDir() / keptCopies(s.docsDir())[0]), original);
    EXPECT_EQ(s.log().find("sk-OWNER"), std::string::npos);
}

TEST(ConfigFileSafety, OversizedFileIsUnreadableAndRenamedAsideBeforeASave) {
    // Beyond 16 MiB the service refuses to read the file, whoever it runs as.
    const std::string original = "{\"serverUrl\": \"http://mine\"}" + std::string(16 * 1024 * 1024, ' ');
    ConfigService s({}, true, {{"docs/config.json", original}});
    EXPECT_EQ(fileProblem(s.get("/api/config")), "配置文件无法读取：文件太大，保存时会先把原文件另存一份。");
    expectKeptAsideBySave(s, original, "读取");
}

TEST(ConfigFileSafety, FileWithoutReadPermissionIsReportedAndKeptAside) {
    if (::geteuid() == 0) GTEST_SKIP() << "root reads any file; the oversized file covers the unreadable case";
    const std::string original = R"({"aiRecommendation": {"apiKey": "sk-OWNER"}})";
    ConfigService s({}, true, {{"docs/config.json", original}});
    fs::permissions(s.docsDir() / "config.json", fs::perms::none);
    EXPECT_EQ(fileProblem(s.get("/api/config")), "配置文件无法读取：权限不足，保存时会先把原文件另存一份。");
    const HttpReply r = s.put(saveBody);
    ASSERT_EQ(r.status, 200) << r.body;
    const std::vector<std::string> kept = keptCopies(s.docsDir());
    ASSERT_EQ(kept.size(), 1u);
    fs::permissions(s.docsDir() / kept[0], fs::perms::owner_read);
    EXPECT_EQ(slurp(s.docsDir() / kept[0]), original);
}

TEST(ConfigFileSafety, SaveFailsWhenTheFileCannotBeKeptAside) {
    const std::string original = "{ broken";
    ConfigService s({}, true, {{"docs/config.json", original}});
    // Every name a kept copy could take in the next few seconds is in use.
    const std::time_t now = std::time(nullptr);
    for (std::time_t t = now - 1; t <= now + 4; ++t) {
        std::tm when{};
        ::localtime_r(&t, &when);
        char stamp[32];
        std::strftime(stamp, sizeof stamp, "%Y%m%d-%H%M%S", &when);
        const std::string base = "config.json.broken-" + std::string(stamp);
        std::ofstream(s.docsDir() / base) << "earlier";
        for (int n = 2; n <= 100; ++n) std::ofstream(s.docsDir() / (base + "-" + std::to_string(n))) << "earlier";
    }
    const HttpReply r = s.put(saveBody);
    EXPECT_EQ(r.status, 500);
    EXPECT_EQ(r.body, R"({"error":"原配置文件无法使用，另存一份时失败，为免丢失没有保存，请检查应用文稿权限。"})");
    EXPECT_TRUE(s.svc().waitForLog("[melvo] 保存配置失败，原配置文件无法另存: "));
    EXPECT_EQ(slurp(s.docsDir() / "config.json"), original);
    for (const std::string& name : keptCopies(s.docsDir())) EXPECT_EQ(slurp(s.docsDir() / name), "earlier") << name;
}

TEST(ConfigFileSafety, LinksWhereTheServiceWritesAreNeverFollowed) {
    ConfigService s;
    const fs::path outside = s.root() / "outside";
    fs::create_directories(outside);
    const std::vector<std::pair<std::string, std::string>> planted = {
        {".melvo-write-test", "probe-target"},
        {"config.json.tmp", "tmp-target"},
    };
    for (const auto& [name, target] : planted) {
        std::ofstream(outside / target) << "precious " << target;
        fs::create_symlink(outside / target, s.docsDir() / name);
    }
    // config.json itself a link to a file elsewhere: the save replaces the
    // link, never the file it points to.
    std::ofstream(outside / "config-target") << R"({"serverUrl": "http://linked"})";
    fs::remove(s.docsDir() / "config.json");
    fs::create_symlink(outside / "config-target", s.docsDir() / "config.json");

    const HttpReply got = s.get("/api/config");
    ASSERT_EQ(got.status, 200);
    EXPECT_NE(got.body.find(R"("canWrite":true)"), std::string::npos) << got.body;
    ASSERT_EQ(s.put(saveBody).status, 200);
    ASSERT_EQ(s.put(saveBody, {}, "POST").status, 200);

    for (const auto& [name, target] : planted) {
        EXPECT_EQ(slurp(outside / target), "precious " + target) << name;
        EXPECT_TRUE(fs::is_symlink(s.docsDir() / name)) << name;
    }
    EXPECT_EQ(slurp(outside / "config-target"), R"({"serverUrl": "http://linked"})");
    struct stat st{};
    ASSERT_EQ(::lstat((s.docsDir() / "config.json").c_str(), &st), 0);
    EXPECT_TRUE(S_ISREG(st.st_mode));
    EXPECT_EQ(slurp(s.docsDir() / "config.json"), savedBytes("http://nas:4533", "", "", false, "openai", "", "sk-NEW", ""));
    for (const auto& e : fs::directory_iterator(s.docsDir())) {
        const std::string name = e.path().filename().string();
        EXPECT_FALSE(name.starts_with("config.json.tmp.") || name.starts_with(".melvo-write-test.")) << name;
    }
}

TEST(ConfigFileSafety, StartUpRemovesLinksLeftAtTheOldTemporaryName) {
    TempDir outside;
    const fs::path target = outside.write("precious", "keep me");
    TempDir home;
    fs::create_directories(home.path() / "docs");
    const std::vector<fs::path> leftovers = {home.path() / "docs/config.json.tmp",
                                             home.path() / "docs/config.json.tmp.1.0.abcdef",
                                             home.path() / "docs/.melvo-write-test.1.0.abcdef"};
    for (const fs::path& link : leftovers) fs::create_symlink(target, link);
    Service svc({{"DOCUMENTS_DIR", (home.path() / "docs").string()}});
    ASSERT_TRUE(svc.started());
    for (const fs::path& link : leftovers) {
        EXPECT_TRUE(svc.waitForLog("已删除中断的保存留下的临时文件 " + link.string())) << link;
        EXPECT_FALSE(fs::exists(fs::symlink_status(link))) << link;
    }
    EXPECT_EQ(slurp(target), "keep me");
}

// A folder where a name appears once the upkeep has begun to write there.
// The upkeep's flushes are slowed, so that the owner's file lands while the
// template (or the file moved in from the fallback) is still on its way.
void landWhileUpkeepWrites(const fs::path& folder, const fs::path& file, const std::string& owners) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    for (;;) {
        bool writing = false;
        for (const auto& e : fs::directory_iterator(folder))
            writing = writing || e.path().filename().string().starts_with("config.json.tmp.");
        if (writing || std::chrono::steady_clock::now() > deadline) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    std::ofstream(file) << owners;
}

TEST(ConfigFileSafety, TheUpkeepNeverReplacesAFileThatAppearedWhileItWrote) {
    const std::string owners = R"({"serverUrl": "http://owners-nas:4533"})";
    for (bool fromFallback : {false, true}) {
        ConfigService s(slowFlushEnv(std::chrono::milliseconds(400)));
        const fs::path config = s.docsDir() / "config.json";
        fs::remove(config);
        const std::string moved = R"({"serverUrl": "http://moved:4533"})";
        if (fromFallback) {
            fs::create_directories(s.fallback().parent_path());
            std::ofstream(s.fallback()) << moved;
        }
        std::thread owner([&] { landWhileUpkeepWrites(s.docsDir(), config, owners); });
        const HttpReply r = s.get("/api/config");
        owner.join();
        EXPECT_EQ(r.status, 200);
        EXPECT_EQ(slurp(config), owners) << (fromFallback ? "move" : "template");
        EXPECT_EQ(member(parseReply(s.get("/api/config")), {"config", "serverUrl"}).text(), "http://owners-nas:4533");
        if (fromFallback) {
            EXPECT_EQ(slurp(s.fallback()), moved);
        }
        for (const auto& e : fs::directory_iterator(s.docsDir()))
            EXPECT_FALSE(e.path().filename().string().starts_with("config.json.tmp.")) << e.path();
    }
}

// An editor rewriting a broken file as fast as saves replace it: the kept
// copies stay at 20, the newest ones.
TEST(ConfigFileSafety, KeptCopiesAreBoundedToTheNewest20) {
    ConfigService s;
    const fs::path config = s.docsDir() / "config.json";
    std::string lastKept;
    for (int i = 0; i < 26; ++i) {
        std::ofstream(config) << "{ broken " << i;
        const HttpReply r = s.put(saveBody);
        ASSERT_EQ(r.status, 200) << r.body;
        lastKept = member(parseReply(r), {"notice"}).text();
    }
    const std::vector<std::string> kept = keptCopies(s.docsDir());
    EXPECT_EQ(kept.size(), 20u);
    ASSERT_FALSE(kept.empty());
    EXPECT_NE(lastKept.find(kept.back().substr(0, 34)), std::string::npos) << lastKept;
    // Each removal is logged; the newest copy holds the last broken text.
    EXPECT_TRUE(s.svc().waitForLog("另存的旧配置文件超过 20 份，已删除最早的一份 "));
    bool newestKept = false;
    for (const std::string& name : kept) newestKept = newestKept || slurp(s.docsDir() / name) == "{ broken 25";
    EXPECT_TRUE(newestKept) << [&] { std::string all; for (const std::string& n : kept) all += n + "=" + slurp(s.docsDir() / n) + "\n"; return all; }();
}

}  // namespace
}  // namespace melvo::testing
