#include "config/config_store.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "config/guide_text.hpp"
#include "support/log_capture.hpp"
#include "support/service.hpp"

namespace melvo {
namespace {

namespace fs = std::filesystem;
using testing::TempDir;

const std::string guideName(guideFileName);

std::string slurp(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

// A tree in a temp folder: docs/ is the documents folder, var/app/config.json
// the fallback, compat/config.json the one older location.
struct Tree {
    TempDir tmp;
    fs::path root = tmp.path();

    std::string at(const std::string& rel) const { return (root / rel).string(); }
    ConfigStore store(const std::string& overrideRel = "") const {
        return ConfigStore(overrideRel.empty() ? "" : at(overrideRel), at("docs"), at("var/app/config.json"),
                           {at("compat/config.json")});
    }
    void folder(const std::string& rel) const { fs::create_directories(root / rel); }
    void file(const std::string& rel, std::string_view content) const { tmp.write(rel, content); }
    // Replaces "@" by the tree's root in an expected log line.
    std::string expand(std::string line) const {
        for (auto pos = line.find('@'); pos != std::string::npos; pos = line.find('@', pos)) {
            line.replace(pos, 1, root.string());
            pos += root.string().size();
        }
        return line;
    }
    std::vector<std::string> leftovers() const {
        std::vector<std::string> found;
        for (const auto& e : fs::recursive_directory_iterator(root)) {
            const std::string name = e.path().filename().string();
            if (name.find(".tmp") != std::string::npos || name.starts_with(writeProbeName)) found.push_back(e.path().string());
        }
        return found;
    }
};

std::string logLines(const Tree& t, const std::vector<std::string>& lines) {
    std::string out;
    for (const std::string& l : lines) out += "[melvo] " + t.expand(l) + "\n";
    return out;
}

struct PlacementCase {
    std::string name{};
    std::vector<std::string> folders{};
    std::vector<std::pair<std::string, std::string>> files{};
    std::vector<std::pair<std::string, std::string>> links{};  // link → target, both relative
    std::string overrideRel{};
    std::string uid{};
    std::string configAt{};  // holds the configuration afterwards
    std::string content{};   // its expected bytes
    std::vector<std::string> gone{};
    std::vector<std::string> guides{};    // folders with the guide afterwards
    std::vector<std::string> noGuides{};  // folders without it
    std::vector<std::string> logs{};
};

const std::string tpl(defaultConfigTemplate);

class Placement : public ::testing::TestWithParam<PlacementCase> {};

TEST_P(Placement, EnsureLeavesTheFileWhereExpected) {
    const PlacementCase& c = GetParam();
    Tree t;
    for (const auto& f : c.folders) t.folder(f);
    for (const auto& [rel, content] : c.files) t.file(rel, content);
    for (const auto& [link, to] : c.links) fs::create_directory_symlink(t.root / to, t.root / link);
    const ConfigStore store = t.store(c.overrideRel);

    testing::LogCapture log;
    store.ensure(c.uid);
    EXPECT_EQ(log.text(), logLines(t, c.logs));

    EXPECT_EQ(store.find(), t.at(c.configAt));
    EXPECT_EQ(slurp(t.root / c.configAt), c.content);
    for (const auto& g : c.gone) EXPECT_FALSE(fs::exists(t.root / g)) << g;
    for (const auto& g : c.guides) EXPECT_EQ(slurp(t.root / g / guideName), configGuideText) << g;
    for (const auto& g : c.noGuides) EXPECT_FALSE(fs::exists(t.root / g / guideName)) << g;
    EXPECT_EQ(t.leftovers(), std::vector<std::string>{});

    // A second upkeep finds everything in place and changes nothing.
    testing::LogCapture again;
    store.ensure(c.uid);
    EXPECT_EQ(again.text(), "");
    EXPECT_EQ(slurp(t.root / c.configAt), c.content);
}

const std::vector<std::string> usersAndClutter = {"docs/bob", "docs/alice", "docs/.cache"};
const std::vector<std::pair<std::string, std::string>> plainFile = {{"docs/notes.txt", "x"}};

INSTANTIATE_TEST_SUITE_P(
    Cases, Placement,
    ::testing::Values(
        PlacementCase{.name = "EmptyDocsGetsTemplateAndGuide",
                      .folders = {"docs"},
                      .configAt = "docs/config.json",
                      .content = tpl,
                      .guides = {"docs"},
                      .logs = {"已创建配置文件 @/docs/config.json"}},
        PlacementCase{.name = "NoUidTakesFirstUserFolder",
                      .folders = usersAndClutter,
                      .files = plainFile,
                      .configAt = "docs/alice/config.json",
                      .content = tpl,
                      .guides = {"docs/alice"},
                      .noGuides = {"docs", "docs/bob", "docs/.cache"},
                      .logs = {"已创建配置文件 @/docs/alice/config.json"}},
        PlacementCase{.name = "UidMatchingFolder",
                      .folders = usersAndClutter,
                      .files = plainFile,
                      .uid = "bob",
                      .configAt = "docs/bob/config.json",
                      .content = tpl,
                      .guides = {"docs/bob"},
                      .noGuides = {"docs/alice"},
                      .logs = {"已创建配置文件 @/docs/bob/config.json"}},
        PlacementCase{.name = "UidMatchingNoFolder",
                      .folders = usersAndClutter,
                      .uid = "carol",
                      .configAt = "docs/alice/config.json",
                      .content = tpl,
                      .logs = {"已创建配置文件 @/docs/alice/config.json"}},
        PlacementCase{.name = "UidInOtherCase",
                      .folders = usersAndClutter,
                      .uid = "BOB",
                      .configAt = "docs/alice/config.json",
                      .content = tpl,
                      .gone = {"docs/bob/config.json"},
                      .logs = {"已创建配置文件 @/docs/alice/config.json"}},
        PlacementCase{.name = "LinkToFolderIsNoUserFolder",
                      .folders = {"docs", "elsewhere/real"},
                      .links = {{"docs/link", "elsewhere/real"}},
                      .configAt = "docs/config.json",
                      .content = tpl,
                      .gone = {"elsewhere/real/config.json"},
                      .logs = {"已创建配置文件 @/docs/config.json"}},
        PlacementCase{.name = "FallbackOnlyIsMovedUnchanged",
                      .folders = {"docs"},
                      .files = {{"var/app/config.json", "not even json {"}},
                      .configAt = "docs/config.json",
                      .content = "not even json {",
                      .gone = {"var/app/config.json"},
                      .guides = {"docs"},
                      .logs = {"已把配置从 @/var/app/config.json 迁移到 @/docs/config.json"}},
        PlacementCase{.name = "FallbackMovedIntoUsersFolder",
                      .folders = {"docs/alice", "docs/bob"},
                      .files = {{"var/app/config.json", "{}"}},
                      .uid = "bob",
                      .configAt = "docs/bob/config.json",
                      .content = "{}",
                      .gone = {"var/app/config.json", "docs/alice/config.json"},
                      .guides = {"docs/bob"},
                      .logs = {"已把配置从 @/var/app/config.json 迁移到 @/docs/bob/config.json"}},
        PlacementCase{.name = "MissingDocsCreatesAtFallback",
                      .configAt = "var/app/config.json",
                      .content = tpl,
                      .noGuides = {"var/app", "docs"},
                      .logs = {"已创建配置文件 @/var/app/config.json"}},
        PlacementCase{.name = "FallbackStaysWithoutDocs",
                      .files = {{"var/app/config.json", "F"}},
                      .configAt = "var/app/config.json",
                      .content = "F",
                      .noGuides = {"var/app"}},
        PlacementCase{.name = "PinnedPathWithoutFileReceivesMove",
                      .folders = {"docs"},
                      .files = {{"docs/config.json", "D"}},
                      .overrideRel = "pinned/config.json",
                      .configAt = "pinned/config.json",
                      .content = "D",
                      .gone = {"docs/config.json"},
                      .noGuides = {"pinned", "docs"},
                      .logs = {"已把配置从 @/docs/config.json 迁移到 @/pinned/config.json"}},
        PlacementCase{.name = "PinnedPathInsideDocsGetsGuide",
                      .folders = {"docs"},
                      .files = {{"docs/config.json", "D"}},
                      .overrideRel = "docs/pinned/config.json",
                      .configAt = "docs/pinned/config.json",
                      .content = "D",
                      .gone = {"docs/config.json"},
                      .guides = {"docs/pinned"},
                      .logs = {"已把配置从 @/docs/config.json 迁移到 @/docs/pinned/config.json"}},
        PlacementCase{.name = "PinnedFileExistsNothingMoves",
                      .folders = {"docs"},
                      .files = {{"docs/config.json", "D"}, {"pinned/config.json", "P"}},
                      .overrideRel = "pinned/config.json",
                      .configAt = "pinned/config.json",
                      .content = "P",
                      .noGuides = {"pinned"}},
        PlacementCase{.name = "CompatFileStaysWithoutGuide",
                      .folders = {"docs"},
                      .files = {{"compat/config.json", "C"}},
                      .configAt = "compat/config.json",
                      .content = "C",
                      .gone = {"docs/config.json"},
                      .noGuides = {"compat", "docs"}},
        PlacementCase{.name = "FileInOtherUsersFolderServesEveryone",
                      .folders = {"docs/alice"},
                      .files = {{"docs/bob/config.json", "B"}},
                      .uid = "alice",
                      .configAt = "docs/bob/config.json",
                      .content = "B",
                      .gone = {"docs/alice/config.json"},
                      .guides = {"docs/bob"}},
        PlacementCase{.name = "FolderNamedConfigJsonPassedOver",
                      .folders = {"docs/alice/config.json"},
                      .files = {{"docs/config.json", "D"}},
                      .configAt = "docs/config.json",
                      .content = "D",
                      .guides = {"docs"}}),
    [](const ::testing::TestParamInfo<PlacementCase>& info) { return info.param.name; });

TEST(ConfigStore, UserDirsAndCandidates) {
    Tree t;
    for (const char* f : {"docs/bob", "docs/alice", "docs/.cache", "docs/Zed"}) t.folder(f);
    t.file("docs/notes.txt", "x");
    fs::create_directory_symlink(t.root / "docs/bob", t.root / "docs/link");
    // The pinned path also names the documents folder's file: listed once.
    const ConfigStore store = t.store("docs/config.json");
    EXPECT_EQ(store.userDirs(),
              (std::vector<std::string>{t.at("docs/Zed"), t.at("docs/alice"), t.at("docs/bob")}));
    EXPECT_EQ(store.candidates(),
              (std::vector<std::string>{t.at("docs/config.json"), t.at("docs/Zed/config.json"),
                                        t.at("docs/alice/config.json"), t.at("docs/bob/config.json"),
                                        t.at("compat/config.json"), t.at("var/app/config.json")}));
    EXPECT_EQ(store.docTarget("bob"), t.at("docs/bob/config.json"));
    EXPECT_EQ(store.docTarget(""), t.at("docs/Zed/config.json"));
}

TEST(ConfigStore, DocTargetWithoutUserFolders) {
    Tree t;
    EXPECT_EQ(t.store().docTarget("bob"), "");
    EXPECT_EQ(t.store().target("bob"), t.at("var/app/config.json"));
    t.folder("docs");
    EXPECT_EQ(t.store().docTarget("bob"), t.at("docs/config.json"));
    // Folder paths configured with extra separators are joined cleanly.
    const ConfigStore messy("", t.at("docs") + "//./", t.at("var/app/config.json"), {});
    EXPECT_EQ(messy.docTarget(""), t.at("docs/config.json"));
}

TEST(ConfigStore, ExistingGuideIsLeftUntouched) {
    Tree t;
    t.file("docs/" + guideName, "my own notes");
    t.store().ensure("");
    EXPECT_EQ(slurp(t.root / "docs" / guideName), "my own notes");
    EXPECT_TRUE(fs::exists(t.root / "docs/config.json"));
}

TEST(ConfigStore, DeletedGuideComesBackOnSave) {
    Tree t;
    t.folder("docs");
    const ConfigStore store = t.store();
    store.ensure("");
    fs::remove(t.root / "docs" / guideName);
    ASSERT_TRUE(store.save({}, "").ok());
    EXPECT_EQ(slurp(t.root / "docs" / guideName), configGuideText);
}

TEST(ConfigStore, UnderDocsRoot) {
    Tree t;
    const ConfigStore store = t.store();
    const std::string docs = t.at("docs");
    EXPECT_TRUE(store.underDocsRoot(docs));
    EXPECT_TRUE(store.underDocsRoot(docs + "/"));
    EXPECT_TRUE(store.underDocsRoot(docs + "/a/b"));
    EXPECT_TRUE(store.underDocsRoot(docs + "/a/../b"));
    EXPECT_FALSE(store.underDocsRoot(docs + "/.."));
    EXPECT_FALSE(store.underDocsRoot(docs + "/../docs2"));
    EXPECT_FALSE(store.underDocsRoot(docs + "2"));
    EXPECT_FALSE(store.underDocsRoot("relative/docs"));
    EXPECT_FALSE(ConfigStore("", "", "f", {}).underDocsRoot(docs));
}

TEST(ConfigStore, EnsureFailuresAreLoggedAndLeaveFilesAlone) {
    Tree t;
    t.file("blocker", "a plain file where a folder should be");
    t.file("docs/config.json", "D");
    // The pinned path lies below a regular file, so nothing can be written there.
    const ConfigStore pinned = t.store("blocker/config.json");
    {
        testing::LogCapture log;
        pinned.ensure("");
        EXPECT_EQ(log.text().rfind(t.expand("[melvo] 无法把配置迁移到 @/blocker/config.json: "), 0), 0u)
            << log.text();
        EXPECT_EQ(slurp(t.root / "docs/config.json"), "D");
        EXPECT_FALSE(fs::exists(t.root / "docs" / guideName));
    }
    fs::remove(t.root / "docs/config.json");
    {
        testing::LogCapture log;
        pinned.ensure("");
        const std::string text = log.text();
        EXPECT_EQ(text.rfind(t.expand("[melvo] 无法创建配置文件 @/blocker/config.json: "), 0), 0u) << text;
        EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 1);
    }
}

TEST(ConfigStore, EndlessFileIsUnreadableNotFatal) {
    // A link to a device that never ends must neither hang nor exhaust memory.
    Tree t;
    t.folder("docs");
    fs::create_directories(t.root / "var/app");
    fs::create_symlink("/dev/zero", t.root / "var/app/config.json");
    const ConfigStore store = t.store();
    {
        testing::LogCapture log;
        EXPECT_EQ(store.load().config, FileConfig{});
        EXPECT_EQ(log.text().rfind(t.expand("[melvo] 读取配置失败 @/var/app/config.json: "), 0), 0u) << log.text();
    }
    {
        testing::LogCapture log;
        store.ensure("");
        EXPECT_EQ(log.text().rfind(t.expand("[melvo] 读取 @/var/app/config.json 失败，放弃迁移: "), 0), 0u)
            << log.text();
        EXPECT_FALSE(fs::exists(t.root / "docs/config.json"));
        EXPECT_FALSE(fs::exists(t.root / "docs" / guideName));
    }
}

TEST(ConfigStore, LoadReadsFreshEachTime) {
    Tree t;
    t.folder("docs");
    const ConfigStore store = t.store();
    testing::LogCapture log;
    EXPECT_EQ(store.load().config, FileConfig{});
    EXPECT_EQ(store.load().path, "");
    t.file("docs/config.json", R"({"serverUrl": "a"})");
    EXPECT_EQ(store.load().config.serverUrl, "a");
    EXPECT_EQ(store.load().path, (t.root / "docs" / "config.json").string());
    t.file("docs/config.json", R"({"serverUrl": "b"})");
    EXPECT_EQ(store.load().config.serverUrl, "b");
    t.file("docs/config.json", "broken");
    EXPECT_EQ(store.load().config, FileConfig{});
    EXPECT_EQ(store.load().path, (t.root / "docs" / "config.json").string()) << "the file found, even unusable";
    EXPECT_NE(log.text().find("配置不是合法 JSON，已忽略: "), std::string::npos);
}

TEST(ConfigStore, SaveWritesTargetAndLeavesFallbackBehind) {
    Tree t;
    t.folder("docs");
    t.file("var/app/config.json", "old");
    const ConfigStore store = t.store();
    FileConfig cfg;
    cfg.serverUrl = "http://nas";
    cfg.ai = FileAiConfig{.enabled = false, .provider = "openai"};
    testing::LogCapture log;
    const auto saved = store.save(cfg, "");
    ASSERT_TRUE(saved.ok()) << saved.error().message();
    EXPECT_EQ(saved->path, t.at("docs/config.json"));
    EXPECT_FALSE(saved->replaced);
    EXPECT_EQ(slurp(t.root / "docs/config.json"), *writeFileConfig(cfg));
    EXPECT_EQ(slurp(t.root / "var/app/config.json"), "old");
    EXPECT_EQ(store.find(), t.at("docs/config.json"));
    EXPECT_EQ(store.load().config, cfg);
    EXPECT_EQ(log.text(), "");
}

TEST(ConfigStore, CompatFileIsSavedInPlace) {
    Tree t;
    t.folder("docs");
    t.file("compat/config.json", "{}");
    const auto saved = t.store().save({}, "bob");
    ASSERT_TRUE(saved.ok());
    EXPECT_EQ(saved->path, t.at("compat/config.json"));
    EXPECT_FALSE(fs::exists(t.root / "compat" / guideName));
    EXPECT_FALSE(fs::exists(t.root / "docs/config.json"));
}

TEST(ConfigStore, SaveFailureIsReturnedNotLogged) {
    Tree t;
    t.file("blocker", "x");
    testing::LogCapture log;
    const auto saved = t.store("blocker/config.json").save({}, "");
    EXPECT_FALSE(saved.ok());
    EXPECT_EQ(log.text(), "");
}

// The names a save keeps an unusable file under, beside it.
std::vector<std::string> keptCopies(const fs::path& folder) {
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(folder)) {
        const std::string name = e.path().filename().string();
        if (name.find(".broken-") != std::string::npos) names.push_back(name);
    }
    std::sort(names.begin(), names.end());
    return names;
}

TEST(ConfigStore, LoadTellsWhyTheFileCannotBeUsed) {
    Tree t;
    t.folder("docs");
    const ConfigStore store = t.store();
    EXPECT_EQ(store.load().config, FileConfig{});  // no file at all is no problem
    EXPECT_FALSE(store.load().problem);

    t.file("docs/config.json", R"({"serverUrl": "a", "password": "pw-SECRET",})");
    testing::LogCapture log;
    auto got = store.load();
    ASSERT_TRUE(got.problem);
    EXPECT_EQ(got.problem->kind, FileProblem::Kind::unparsable);
    EXPECT_EQ(got.problem->path, t.at("docs/config.json"));
    EXPECT_NE(log.text().find("配置不是合法 JSON，已忽略: "), std::string::npos);
    EXPECT_EQ(got.config, FileConfig{});
    const std::string reason = describeFileProblem(*got.problem);
    EXPECT_EQ(reason.rfind("配置文件不是合法的 JSON（第 ", 0), 0u) << reason;
    EXPECT_TRUE(reason.ends_with("），保存时会先把原文件另存一份")) << reason;
    EXPECT_EQ(reason.find("SECRET"), std::string::npos);

    // Beyond the size cap a file counts as unreadable, for root as for anyone.
    t.file("docs/config.json", std::string(16 * 1024 * 1024 + 1, ' '));
    got = store.load();
    ASSERT_TRUE(got.problem);
    EXPECT_EQ(got.problem->kind, FileProblem::Kind::unreadable);
    EXPECT_EQ(describeFileProblem(*got.problem), "配置文件无法读取：文件太大，保存时会先把原文件另存一份");
}

TEST(DescribeFileProblem, NamesTheCauseInChinese) {
    using Kind = FileProblem::Kind;
    const std::pair<FileProblem, std::string> cases[] = {
        {{Kind::unreadable, "/p", "open /p: Permission denied", EACCES}, "配置文件无法读取：权限不足"},
        {{Kind::unreadable, "/p", "", EPERM}, "配置文件无法读取：权限不足"},
        {{Kind::unreadable, "/p", "", EFBIG}, "配置文件无法读取：文件太大"},
        {{Kind::unreadable, "/p", "", EIO}, "配置文件无法读取：读写出错"},
        {{Kind::unreadable, "/p", "", ENXIO}, std::string("配置文件无法读取：读取出错（") + std::strerror(ENXIO) + "）"},
        {{Kind::unparsable, "/p", "第 7 字节处 JSON 语法错误", 0}, "配置文件不是合法的 JSON（第 7 字节处 JSON 语法错误）"},
    };
    for (const auto& [problem, start] : cases)
        EXPECT_EQ(describeFileProblem(problem), start + "，保存时会先把原文件另存一份");
}

TEST(KeptAside, NamesCarryTheTimeAndACounter) {
    std::tm when{};
    when.tm_year = 2026 - 1900;
    when.tm_mon = 11;
    when.tm_mday = 16;
    when.tm_hour = 7;
    when.tm_min = 45;
    when.tm_sec = 1;
    EXPECT_EQ(keptAsideName("config.json", when, 1), "config.json.broken-20261216-074501");
    EXPECT_EQ(keptAsideName("config.json", when, 2), "config.json.broken-20261216-074501-2");
    EXPECT_EQ(keptAsideName("my.json", when, 12), "my.json.broken-20261216-074501-12");

    SavedConfig saved{"/d/config.json", std::nullopt, {}};
    EXPECT_EQ(keptAsideNotice(saved), "");
    saved.replaced = FileProblem{FileProblem::Kind::unparsable, "/d/config.json", "", 0};
    saved.keptAside = "/d/config.json.broken-20261216-074501";
    EXPECT_EQ(keptAsideNotice(saved), "原配置文件无法解析，已另存为 config.json.broken-20261216-074501");
    saved.replaced->kind = FileProblem::Kind::unreadable;
    EXPECT_EQ(keptAsideNotice(saved), "原配置文件无法读取，已另存为 config.json.broken-20261216-074501");
}

TEST(ConfigStore, SaveKeepsAnUnparsableFileAsideFirst) {
    Tree t;
    const std::string original = "{\n  // my note\n  \"apiKey\": \"sk-OWNER\",\n}\n";
    t.file("docs/config.json", original);
    const ConfigStore store = t.store();
    for (int round = 1; round <= 2; ++round) {
        testing::LogCapture log;
        const auto saved = store.save({}, "");
        ASSERT_TRUE(saved.ok()) << saved.error().message();
        const std::vector<std::string> kept = keptCopies(t.root / "docs");
        ASSERT_EQ(kept.size(), 1u) << "a usable file is never kept aside";
        if (round == 2) break;
        ASSERT_TRUE(saved->replaced);
        EXPECT_EQ(saved->replaced->kind, FileProblem::Kind::unparsable);
        EXPECT_EQ(saved->keptAside, t.at("docs/" + kept[0]));
        EXPECT_EQ(slurp(saved->keptAside), original);
        EXPECT_EQ(slurp(t.root / "docs/config.json"), *writeFileConfig({}));
        EXPECT_NE(log.text().find("[melvo] 配置文件无法解析，已另存为 " + saved->keptAside + "\n"), std::string::npos)
            << log.text();
        EXPECT_EQ(log.text().find("sk-OWNER"), std::string::npos);
    }
}

TEST(ConfigStore, KeptCopiesNeverReplaceEarlierOnesOrFollowLinks) {
    Tree t;
    t.file("docs/config.json", "broken one");
    t.file("elsewhere/precious", "keep me");
    const ConfigStore store = t.store();
    // Every name of this second and the next few is taken already, the first
    // by a link that must not be written through.
    const std::time_t now = std::time(nullptr);
    for (std::time_t s = now - 1; s <= now + 3; ++s) {
        std::tm when{};
        ::localtime_r(&s, &when);
        fs::create_symlink(t.root / "elsewhere/precious", t.root / "docs" / keptAsideName("config.json", when, 1));
        for (int attempt = 2; attempt <= 100; ++attempt)
            t.file("docs/" + keptAsideName("config.json", when, attempt), "earlier copy");
    }
    testing::LogCapture log;
    auto saved = store.save({}, "");
    ASSERT_FALSE(saved.ok());
    EXPECT_EQ(saved.error().kind, SaveError::Kind::keepAsideFailed);
    EXPECT_EQ(slurp(t.root / "docs/config.json"), "broken one") << "nothing is overwritten";
    EXPECT_EQ(slurp(t.root / "elsewhere/precious"), "keep me");

    // With one name free the copy goes there, and nothing else changes.
    std::tm when{};
    ::localtime_r(&now, &when);
    fs::remove(t.root / "docs" / keptAsideName("config.json", when, 57));
    std::time_t next = now + 1;
    std::tm later{};
    ::localtime_r(&next, &later);
    fs::remove(t.root / "docs" / keptAsideName("config.json", later, 57));
    saved = store.save({}, "");
    ASSERT_TRUE(saved.ok()) << saved.error().message();
    EXPECT_TRUE(saved->keptAside.ends_with("-57")) << saved->keptAside;
    EXPECT_EQ(slurp(saved->keptAside), "broken one");
    EXPECT_EQ(slurp(t.root / "elsewhere/precious"), "keep me");
    for (const std::string& name : keptCopies(t.root / "docs")) {
        const fs::path p = t.root / "docs" / name;
        if (p.string() == saved->keptAside) continue;
        if (!fs::is_symlink(p)) {
            EXPECT_EQ(slurp(p), "earlier copy") << name;
        }
    }
}

TEST(ConfigStore, SaveRenamesAnUnreadableFileAside) {
    Tree t;
    const std::string huge(16 * 1024 * 1024 + 5, '#');
    t.file("docs/config.json", huge);
    const ConfigStore store = t.store();
    testing::LogCapture log;
    const auto saved = store.save({}, "");
    ASSERT_TRUE(saved.ok()) << saved.error().message();
    ASSERT_TRUE(saved->replaced);
    EXPECT_EQ(saved->replaced->kind, FileProblem::Kind::unreadable);
    EXPECT_TRUE(slurp(saved->keptAside) == huge);
    EXPECT_EQ(slurp(t.root / "docs/config.json"), *writeFileConfig({}));
    EXPECT_NE(log.text().find("[melvo] 配置文件无法读取，已另存为 " + saved->keptAside + "\n"), std::string::npos);
}

TEST(ConfigStore, RefusedChangeLeavesAnUnusableFileAlone) {
    Tree t;
    t.file("docs/config.json", "{broken");
    const ConfigStore store = t.store();
    testing::LogCapture log;
    const auto refused = store.update("", [](const FileConfig& stored) -> Result<FileConfig> {
        EXPECT_EQ(stored, FileConfig{}) << "an unusable file is handed on as the empty configuration";
        return Error{"no"};
    });
    ASSERT_FALSE(refused.ok());
    EXPECT_EQ(refused.error().kind, SaveError::Kind::refused);
    EXPECT_EQ(refused.error().message(), "no");
    EXPECT_TRUE(keptCopies(t.root / "docs").empty());
    EXPECT_EQ(slurp(t.root / "docs/config.json"), "{broken");
}

TEST(Writable, ProbesTheTargetFolderAndLeavesNoProbe) {
    Tree t;
    // Writable: the missing target folder is created as a side effect.
    EXPECT_TRUE(t.store("deep/er/config.json").writable(""));
    EXPECT_TRUE(fs::is_directory(t.root / "deep/er"));
    EXPECT_TRUE(t.leftovers().empty());

    // Not writable: the folder cannot exist below a regular file.
    t.file("blocker", "x");
    EXPECT_FALSE(t.store("blocker/sub/config.json").writable(""));
    EXPECT_TRUE(t.leftovers().empty());
}

TEST(Writable, ReadOnlyFolder) {
    if (::geteuid() == 0) GTEST_SKIP() << "permission bits do not stop root";
    Tree t;
    t.folder("docs");
    fs::permissions(t.root / "docs", fs::perms::owner_read | fs::perms::owner_exec);
    EXPECT_FALSE(t.store().writable(""));
    EXPECT_TRUE(t.leftovers().empty());
}

TEST(RequestUID, OnlyPlainNamesAreUsers) {
    const std::pair<std::optional<std::string_view>, std::string> cases[] = {
        {std::nullopt, ""}, {"", ""},         {"  ", ""},       {" .. ", ""},        {".", ""},
        {"a/b", ""},        {"a\\b", ""},     {"/", ""},        {" alice ", "alice"}, {"Bob", "Bob"},
        {"..a", "..a"},     {"\xE3\x80\x80u\t", "u"},
    };
    for (const auto& [header, uid] : cases) EXPECT_EQ(requestUID(header), uid) << header.value_or("(absent)");
}

TEST(ConfigStore, ConcurrentSavesLeaveOneWholeConfiguration) {
    Tree t;
    t.folder("docs");
    const ConfigStore store = t.store();
    constexpr int writers = 16;
    std::vector<FileConfig> sent(writers);
    for (int i = 0; i < writers; ++i) {
        sent[i].serverUrl = "http://nas/" + std::to_string(i) + std::string(static_cast<std::size_t>(i) * 500, 'x');
        sent[i].ai = FileAiConfig{.enabled = i % 2 == 0, .apiKey = "k" + std::to_string(i)};
    }
    std::vector<std::thread> threads;
    std::atomic<int> failures{0};
    for (int i = 0; i < writers; ++i) {
        threads.emplace_back([&, i] {
            for (int round = 0; round < 3; ++round) {
                if (i == 0) store.ensure("");
                if (!store.save(sent[i], "").ok()) ++failures;
            }
        });
    }
    for (auto& th : threads) th.join();
    EXPECT_EQ(failures.load(), 0);
    const FileConfig final = store.load().config;
    EXPECT_NE(std::find(sent.begin(), sent.end(), final), sent.end());
    EXPECT_TRUE(t.leftovers().empty());
}

}  // namespace
}  // namespace melvo
