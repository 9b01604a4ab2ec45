// A config.json that is not a regular file: a link to an endless device, a
// FIFO, a folder. The service never reads it, tells the owner what is wrong
// with the file, and a save keeps it aside before writing a real file.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>
#include <ostream>
#include <string>
#include <vector>

#include "support/config_fixture.hpp"

namespace melvo::testing {
namespace {

const std::string notRegular = "配置文件无法读取：不是普通文件，保存时会先把原文件另存一份。";
const std::string saveBody = R"({"serverUrl": "http://nas:4533"})";

std::string fileProblem(const HttpReply& r) {
    const json::Value v = member(parseReply(r), {"fileProblem"});
    return v.isNull() ? std::string() : v.text();
}

std::vector<fs::path> keptCopies(const fs::path& folder) {
    std::vector<fs::path> kept;
    for (const auto& e : fs::directory_iterator(folder)) {
        if (e.path().filename().string().starts_with("config.json.broken-")) kept.push_back(e.path());
    }
    return kept;
}

struct KindCase {
    std::string name;
    // Puts the odd thing at path.
    void (*plant)(const fs::path& path);
    // Tells the kept copy is that thing.
    bool (*isIt)(const fs::path& kept);
};

void PrintTo(const KindCase& c, std::ostream* os) { *os << c.name; }

class NotARegularFile : public ::testing::TestWithParam<KindCase> {};

TEST_P(NotARegularFile, IsReportedNeverReadAndKeptAsideBySave) {
    const KindCase& c = GetParam();
    ConfigService s;
    const fs::path config = s.docsDir() / "config.json";
    fs::remove(config);
    c.plant(config);

    for (int i = 0; i < 3; ++i) {
        const HttpReply r = s.get("/api/config");
        ASSERT_EQ(r.status, 200);
        EXPECT_EQ(fileProblem(r), notRegular) << r.body;
        EXPECT_EQ(member(parseReply(r), {"configFile"}).text(), config.string());
    }
    EXPECT_TRUE(s.svc().waitForLog("[melvo] 读取配置失败 " + config.string() + ": read " + config.string() +
                                   ": not a regular file\n"));
    EXPECT_EQ(s.get("/config.json").status, 200);

    const HttpReply saved = s.put(saveBody);
    ASSERT_EQ(saved.status, 200) << saved.body;
    EXPECT_EQ(member(parseReply(saved), {"configFile"}).text(), config.string());
    const std::vector<fs::path> kept = keptCopies(s.docsDir());
    ASSERT_EQ(kept.size(), 1u);
    EXPECT_TRUE(c.isIt(kept[0]));
    EXPECT_EQ(member(parseReply(saved), {"notice"}).text(), "原配置文件无法读取，已另存为 " + kept[0].filename().string() + "。");
    EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(config)));
    EXPECT_EQ(slurp(config), "{\n  \"serverUrl\": \"http://nas:4533\",\n  \"username\": \"\",\n  \"password\": \"\",\n"
                             "  \"aiRecommendation\": {\n    \"enabled\": false,\n    \"provider\": \"openai\",\n"
                             "    \"apiUrl\": \"\",\n    \"apiKey\": \"\",\n    \"model\": \"\"\n  }\n}\n");
    EXPECT_EQ(fileProblem(s.get("/api/config")), "");
}

INSTANTIATE_TEST_SUITE_P(
    Kinds, NotARegularFile,
    ::testing::Values(
        KindCase{"LinkToAnEndlessDevice", [](const fs::path& p) { fs::create_symlink("/dev/zero", p); },
                 [](const fs::path& kept) {
                     return fs::is_symlink(fs::symlink_status(kept)) && fs::read_symlink(kept) == "/dev/zero";
                 }},
        KindCase{"Fifo", [](const fs::path& p) { ASSERT_EQ(::mkfifo(p.c_str(), 0644), 0); },
                 [](const fs::path& kept) { return fs::is_fifo(fs::symlink_status(kept)); }},
        // A folder named config.json is no user's folder: nothing is written
        // inside it, and it is kept whole.
        KindCase{"Folder",
                 [](const fs::path& p) {
                     fs::create_directories(p);
                     std::ofstream(p / "notes.txt") << "mine";
                 },
                 [](const fs::path& kept) {
                     return fs::is_directory(kept) && slurp(kept / "notes.txt") == "mine" &&
                            !fs::exists(kept / "config.json");
                 }}),
    [](const ::testing::TestParamInfo<KindCase>& info) { return info.param.name; });

}  // namespace
}  // namespace melvo::testing

namespace melvo::testing {
namespace {

// config.json links to a volume that is not mounted yet: the link is the
// file, unusable, at start-up and on every request; nothing replaces it, and
// once the volume is back the owner's file counts.
TEST(DanglingLink, IsTheFilesProblemNeverReplacedAndCountsOnceItLeadsSomewhere) {
    TempDir volume;
    const fs::path owners = volume.path() / "melvo" / "config.json";
    TempDir home;
    const fs::path docs = home.path() / "docs";
    fs::create_directories(docs);
    const fs::path config = docs / "config.json";
    fs::create_symlink(owners, config);
    Service svc({{"DOCUMENTS_DIR", docs.string()}, {"FALLBACK_CONFIG_PATH", (home.path() / "var/config.json").string()}});
    ASSERT_TRUE(svc.started()) << svc.log();
    ASSERT_TRUE(svc.waitForLog("监听 "));

    const HttpReply r = get(svc.port(), "/api/config");
    ASSERT_EQ(r.status, 200);
    EXPECT_EQ(fileProblem(r), "配置文件无法读取：它是一个链接，指向的位置不存在，保存时会先把原文件另存一份。") << r.body;
    EXPECT_EQ(member(parseReply(r), {"configFile"}).text(), config.string());
    EXPECT_EQ(get(svc.port(), "/config.json").status, 200);
    EXPECT_EQ(svc.log().find("已创建配置文件"), std::string::npos) << svc.log();
    EXPECT_NE(svc.log().find("配置文件 " + config.string()), std::string::npos) << svc.log();
    ASSERT_TRUE(fs::is_symlink(config));
    EXPECT_EQ(fs::read_symlink(config), owners);
    EXPECT_TRUE(keptCopies(docs).empty());
    EXPECT_FALSE(fs::exists(home.path() / "var/config.json"));

    fs::create_directories(owners.parent_path());
    std::ofstream(owners) << R"({"serverUrl": "http://owners-nas:4533"})";
    const HttpReply back = get(svc.port(), "/api/config");
    EXPECT_EQ(fileProblem(back), "") << back.body;
    EXPECT_EQ(member(parseReply(back), {"config", "serverUrl"}).text(), "http://owners-nas:4533");
}

}  // namespace
}  // namespace melvo::testing
