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

#include "config/config_disk.hpp"
#include "config/guide_text.hpp"
#include "support/log_capture.hpp"
#include "support/service.hpp"

namespace melvo {
namespace {

namespace fs = std::filesystem;
using testing::TempDir;

const std::string guideName(guideFileName);

// Reads the bytes unchanged. A file that cannot be opened gives an empty string, so a comparison
// with non-empty expected text fails for a missing file too.
std::string slurp(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

// A tree in a temp folder: docs/ is the documents folder, var/app/config.json
// the fallback, compat/config.json the one older location.
struct Tree {
    // Has to stay above root: members are initialized in the order they are declared, and root's
    // initializer calls tmp.path().
    TempDir tmp;
    fs::path root = tmp.path();

    std::string at(const std::string& rel) const { return (root / rel).string(); }
    ConfigStore store(const std::string& overrideRel = "") const {
        // An empty override must be passed on as empty. Sent through at() it would become the root
        // with a trailing separator, a non-empty string that the store would take for a pinned
        // path.
        return ConfigStore(overrideRel.empty() ? "" : at(overrideRel), at("docs"), at("var/app/config.json"),
                           {at("compat/config.json")});
    }
    void folder(const std::string& rel) const { fs::create_directories(root / rel); }
    void file(const std::string& rel, std::string_view content) const { tmp.write(rel, content); }
    // Replaces "@" by the tree's root in an expected log line.
    std::string expand(std::string line) const {
        // The search goes on behind the inserted root, so an "@" within the temp folder's own path
        // is not expanded again, which would loop forever.
        for (auto pos = line.find('@'); pos != std::string::npos; pos = line.find('@', pos)) {
            line.replace(pos, 1, root.string());
            pos += root.string().size();
        }
        return line;
    }
    // Collects temporary files and write probes that an operation failed to remove. Just the last
    // path component is tested, so a temp folder whose own path contains ".tmp" does not make each
    // entry count as a leftover.
    std::vector<std::string> leftovers() const {
        std::vector<std::string> found;
        for (const auto& e : fs::recursive_directory_iterator(root)) {
            const std::string name = e.path().filename().string();
            if (name.find(".tmp") != std::string::npos || name.starts_with(writeProbeName)) found.push_back(e.path().string());
        }
        return found;
    }
};

// Builds the complete expected log text, with prefix and line ends. An empty list gives an empty
// string, so a case that names no lines demands silence.
std::string logLines(const Tree& t, const std::vector<std::string>& lines) {
    std::string out;
    for (const std::string& l : lines) out += "[melvo] " + t.expand(l) + "\n";
    return out;
}

// Answers each name with an empty string, so the results do not depend on the variables set on the
// machine that runs the tests.
const EnvLookup noEnv = [](std::string_view) { return std::string(); };

// Saves cfg as the settings page would send it, with no environment.
Result<SavedConfig, SaveError> saveAs(const ConfigStore& store, const FileConfig& cfg, std::string_view uid = "") {
    // An empty apiKey in cfg does not erase a stored key with this edit. The key tests below rely
    // on that: the key is kept when the server stays the same, and the save is refused when the
    // server changes.
    return store.save(uid, ConfigEdit{cfg, false}, noEnv);
}

// One starting tree and the state expected after ensure. A field left out stays empty: no pinned
// path, no uid, nothing to check or no log line. The initializers below are designated, so they
// must follow the order of these declarations, and a new field has to be placed with that in mind.
struct PlacementCase {
    std::string name{};
    std::vector<std::string> folders{};
    std::vector<std::pair<std::string, std::string>> files{};
    std::vector<std::pair<std::string, std::string>> links{};  // link → target, both relative
    std::string overrideRel{};
    std::string uid{};
    std::string configAt{};  // holds the configuration afterwards
    std::string content{};   // its expected bytes
    // Paths that must not exist afterwards: the old place of a moved file, or a place where a
    // wrong choice would have created one.
    std::vector<std::string> gone{};
    std::vector<std::string> guides{};    // folders with the guide afterwards
    std::vector<std::string> noGuides{};  // folders without it
    std::vector<std::string> logs{};
};

const std::string tpl(defaultConfigTemplate);

class Placement : public ::testing::TestWithParam<PlacementCase> {};

// Builds the tree from the case, runs ensure twice and compares the log, the place found, the
// bytes, the guides and the leftovers. The second run proves that the first reached a stable
// state: it must neither log nor move anything.
TEST_P(Placement, EnsureLeavesTheFileWhereExpected) {
    const PlacementCase& c = GetParam();
    Tree t;
    for (const auto& f : c.folders) t.folder(f);
    for (const auto& [rel, content] : c.files) t.file(rel, content);
    // Links come after folders and files, because the folder that holds a link must exist before
    // the link can be created.
    for (const auto& [link, to] : c.links) fs::create_directory_symlink(t.root / to, t.root / link);
    const ConfigStore store = t.store(c.overrideRel);

    // Opened after the tree is built, so that it holds what ensure logs and nothing from the
    // setup.
    testing::LogCapture log;
    store.ensure(c.uid);
    EXPECT_EQ(log.text(), logLines(t, c.logs));

    // The search must agree with the placement: a file written where find() does not look first
    // would be ignored by the next load.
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

// The order here is deliberately not sorted: alice must win although bob is listed first. The dot
// folder would sort before both, so landing in docs/alice also proves that .cache was skipped.
const std::vector<std::string> usersAndClutter = {"docs/bob", "docs/alice", "docs/.cache"};
const std::vector<std::pair<std::string, std::string>> plainFile = {{"docs/notes.txt", "x"}};

// A file at the fallback moves once a documents folder exists, byte for byte: "not even json {"
// arrives as it was, so placing a file does not depend on parsing it. A file in compat or in
// another user's folder stays. A pinned path without a file receives the one found; with a file,
// it is used and docs/config.json is not moved. The guide is expected beside a configuration under
// docs/ and nowhere else. Case names become test names, so they must be unique and contain no
// spaces or punctuation.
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

TEST(ConfigStore, ListingMarksOnlyRealFoldersAsFolders) {
    Tree t;
    for (const char* f : {"docs/bob", "docs/.cache"}) t.folder(f);
    t.file("docs/notes.txt", "x");
    fs::create_directory_symlink(t.root / "docs/bob", t.root / "docs/link");
    DocsListing got = listDocs(t.at("docs"));
    EXPECT_TRUE(got.rootIsFolder);
    // A directory is read in no particular order, so the entries are sorted by name before they
    // are compared by position.
    std::sort(got.entries.begin(), got.entries.end(),
              [](const DocsEntry& a, const DocsEntry& b) { return a.name < b.name; });
    // Stops the test on a wrong count, since the loop below indexes four entries. The dot folder
    // is among them: the listing reports everything, and leaving out hidden names is the task of
    // userFolders.
    ASSERT_EQ(got.entries.size(), 4u);
    const std::pair<std::string, bool> want[] = {
        {".cache", true}, {"bob", true}, {"link", false}, {"notes.txt", false}};
    for (std::size_t i = 0; i < 4; ++i) {
        EXPECT_EQ(got.entries[i].name, want[i].first);
        EXPECT_EQ(got.entries[i].folder, want[i].second) << want[i].first;
    }
    // A missing folder is an ordinary answer, not an error: no folder and no entries. The path
    // rules then turn to the fallback.
    EXPECT_FALSE(listDocs(t.at("missing")).rootIsFolder);
    EXPECT_TRUE(listDocs(t.at("missing")).entries.empty());
}

TEST(ConfigStore, ExistingGuideIsLeftUntouched) {
    Tree t;
    t.file("docs/" + guideName, "my own notes");
    t.store().ensure("");
    EXPECT_EQ(slurp(t.root / "docs" / guideName), "my own notes");
    // Shows that ensure did its work beside the existing guide, and did not leave the notes alone
    // merely by stopping early.
    EXPECT_TRUE(fs::exists(t.root / "docs/config.json"));
}

TEST(ConfigStore, DeletedGuideComesBackOnSave) {
    Tree t;
    t.folder("docs");
    const ConfigStore store = t.store();
    store.ensure("");
    fs::remove(t.root / "docs" / guideName);
    // No second ensure runs after the guide is removed, so the guide checked below can only come
    // from the save.
    ASSERT_TRUE(saveAs(store, {}).ok());
    EXPECT_EQ(slurp(t.root / "docs" / guideName), configGuideText);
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
        // rfind with position 0 tests for a prefix. The rest of the line is the system's reason,
        // whose wording varies, so it is left out of the comparison.
        EXPECT_EQ(log.text().rfind(t.expand("[melvo] 无法把配置迁移到 @/blocker/config.json: "), 0), 0u)
            << log.text();
        // A failed move must leave the source whole, or the settings would be lost. No guide is
        // placed beside it either, because the upkeep did not bring the file to its target.
        EXPECT_EQ(slurp(t.root / "docs/config.json"), "D");
        EXPECT_FALSE(fs::exists(t.root / "docs" / guideName));
    }
    // With nothing left to move, the same unreachable path now takes the other branch: ensure
    // tries to create the file from the template and logs a different message.
    fs::remove(t.root / "docs/config.json");
    {
        testing::LogCapture log;
        pinned.ensure("");
        const std::string text = log.text();
        EXPECT_EQ(text.rfind(t.expand("[melvo] 无法创建配置文件 @/blocker/config.json: "), 0), 0u) << text;
        // Exactly one line: the failed creation must not be followed by a second complaint, for
        // instance about the guide.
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
        // The device counts as a file that is present but unreadable, so load logs the reason and
        // returns the empty configuration.
        EXPECT_EQ(store.load().config, FileConfig{});
        EXPECT_EQ(log.text().rfind(t.expand("[melvo] 读取配置失败 @/var/app/config.json: "), 0), 0u) << log.text();
    }
    {
        testing::LogCapture log;
        store.ensure("");
        EXPECT_EQ(log.text().rfind(t.expand("[melvo] 读取 @/var/app/config.json 失败，放弃迁移: "), 0), 0u)
            << log.text();
        // No template may appear after the failed read. docs/config.json is searched before the
        // fallback, so a fresh file there would hide the one that could not be moved.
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
    // The path is empty when no file is found. Further down, a broken file still reports its path,
    // so the two cases can be told apart.
    EXPECT_EQ(store.load().path, "");
    t.file("docs/config.json", R"({"serverUrl": "a"})");
    EXPECT_EQ(store.load().config.serverUrl, "a");
    EXPECT_EQ(store.load().path, (t.root / "docs" / "config.json").string());
    t.file("docs/config.json", R"({"serverUrl": "b"})");
    EXPECT_EQ(store.load().config.serverUrl, "b");
    t.file("docs/config.json", "broken");
    // Nothing of the earlier good content survives: a broken file gives the empty configuration,
    // not the last one that could be read.
    EXPECT_EQ(store.load().config, FileConfig{});
    EXPECT_EQ(store.load().path, (t.root / "docs" / "config.json").string()) << "the file found, even unusable";
    EXPECT_NE(log.text().find("配置不是合法 JSON，已忽略: "), std::string::npos);
}

TEST(ConfigStore, SaveWritesTargetAndLeavesFallbackBehind) {
    Tree t;
    t.folder("docs");
    const std::string old = R"({"serverUrl": "http://old"})";
    t.file("var/app/config.json", old);
    const ConfigStore store = t.store();
    FileConfig cfg;
    cfg.serverUrl = "http://nas";
    cfg.ai = FileAiConfig{.enabled = false, .provider = "openai"};
    testing::LogCapture log;
    const auto saved = saveAs(store, cfg);
    ASSERT_TRUE(saved.ok()) << saved.error().message();
    EXPECT_EQ(saved->path, t.at("docs/config.json"));
    // No unusable file was replaced, so this is empty, although an older configuration exists at
    // the fallback.
    EXPECT_FALSE(saved->replaced);
    EXPECT_EQ(slurp(t.root / "docs/config.json"), writeFileConfig(cfg));
    EXPECT_EQ(slurp(t.root / "var/app/config.json"), old);
    EXPECT_EQ(store.find(), t.at("docs/config.json"));
    EXPECT_EQ(store.load().config, cfg);
    EXPECT_EQ(log.text(), "");
}

TEST(ConfigStore, CompatFileIsSavedInPlace) {
    Tree t;
    t.folder("docs");
    t.file("compat/config.json", "{}");
    // The tree has a documents folder and a uid is given, yet neither matters: a file found
    // outside the fallback is saved where it is, and no second configuration appears under docs/.
    const auto saved = saveAs(t.store(), {}, "bob");
    ASSERT_TRUE(saved.ok());
    EXPECT_EQ(saved->path, t.at("compat/config.json"));
    EXPECT_FALSE(fs::exists(t.root / "compat" / guideName));
    EXPECT_FALSE(fs::exists(t.root / "docs/config.json"));
}

TEST(ConfigStore, SaveFailureIsReturnedNotLogged) {
    Tree t;
    t.file("blocker", "x");
    testing::LogCapture log;
    const auto saved = saveAs(t.store("blocker/config.json"), {});
    // The caller gets the error and has to report it. This differs from ensure, which returns
    // nothing to these tests and logs its failures.
    EXPECT_FALSE(saved.ok());
    EXPECT_EQ(log.text(), "");
}

// The names a save keeps an unusable file under, beside it.
std::vector<std::string> keptCopies(const fs::path& folder) {
    std::vector<std::string> names;
    // Looks at this one folder without descending. Directory order is unspecified, hence the sort
    // below.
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
    EXPECT_EQ(reason, "配置文件第 1 行第 43 列多了一个逗号，保存时会先把原文件另存一份。") << reason;
    EXPECT_EQ(reason.find("SECRET"), std::string::npos);
    t.file("docs/config.json", R"({"serverUrl": "a" "password": "pw-SECRET"})");
    const std::string other = describeFileProblem(*store.load().problem);
    EXPECT_EQ(other.rfind("配置文件不是合法的 JSON（第 ", 0), 0u) << other;
    EXPECT_TRUE(other.ends_with("），保存时会先把原文件另存一份。")) << other;
    EXPECT_EQ(other.find("SECRET"), std::string::npos);

    // Beyond the size cap a file counts as unreadable, for root as for anyone.
    t.file("docs/config.json", std::string(16 * 1024 * 1024 + 1, ' '));
    got = store.load();
    ASSERT_TRUE(got.problem);
    EXPECT_EQ(got.problem->kind, FileProblem::Kind::unreadable);
    EXPECT_EQ(describeFileProblem(*got.problem), "配置文件无法读取：文件太大，保存时会先把原文件另存一份。");
}

TEST(ConfigStore, SaveKeepsAnUnparsableFileAsideFirst) {
    Tree t;
    const std::string original = "{\n  // my note\n  \"apiKey\": \"sk-OWNER\",\n}\n";
    t.file("docs/config.json", original);
    const ConfigStore store = t.store();
    // Round 1 meets the broken file, keeps a copy and writes a valid one. Round 2 meets that valid
    // file, so the count of copies must stay at 1; the remaining checks concern the copy just made
    // and are skipped by the break.
    for (int round = 1; round <= 2; ++round) {
        testing::LogCapture log;
        const auto saved = saveAs(store, {});
        ASSERT_TRUE(saved.ok()) << saved.error().message();
        const std::vector<std::string> kept = keptCopies(t.root / "docs");
        ASSERT_EQ(kept.size(), 1u) << "a usable file is never kept aside";
        if (round == 2) break;
        ASSERT_TRUE(saved->replaced);
        EXPECT_EQ(saved->replaced->kind, FileProblem::Kind::unparsable);
        EXPECT_EQ(saved->keptAside, t.at("docs/" + kept[0]));
        // The copy holds the original bytes, comment and key included, so the owner can recover
        // both from it. The log names the copy but must not show the key.
        EXPECT_EQ(slurp(saved->keptAside), original);
        EXPECT_EQ(slurp(t.root / "docs/config.json"), writeFileConfig({}));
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
    auto saved = saveAs(store, {});
    ASSERT_FALSE(saved.ok());
    EXPECT_EQ(saved.error().kind, SaveError::Kind::keepAsideFailed);
    EXPECT_EQ(slurp(t.root / "docs/config.json"), "broken one") << "nothing is overwritten";
    EXPECT_EQ(slurp(t.root / "elsewhere/precious"), "keep me");

    // With the last name of the second free the copy goes there (a copy
    // always comes after the others of its second), and nothing else changes
    // but the oldest copies beyond the newest 20.
    std::tm when{};
    ::localtime_r(&now, &when);
    fs::remove(t.root / "docs" / keptAsideName("config.json", when, 100));
    std::time_t next = now + 1;
    std::tm later{};
    ::localtime_r(&next, &later);
    fs::remove(t.root / "docs" / keptAsideName("config.json", later, 100));
    saved = saveAs(store, {});
    ASSERT_TRUE(saved.ok()) << saved.error().message();
    EXPECT_TRUE(saved->keptAside.ends_with("-100")) << saved->keptAside;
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
    const auto saved = saveAs(store, {});
    ASSERT_TRUE(saved.ok()) << saved.error().message();
    ASSERT_TRUE(saved->replaced);
    EXPECT_EQ(saved->replaced->kind, FileProblem::Kind::unreadable);
    // Nothing is lost although load refuses a file of this size. Comparing inside EXPECT_TRUE
    // keeps a mismatch from printing 16 MiB twice, as EXPECT_EQ would.
    EXPECT_TRUE(slurp(saved->keptAside) == huge);
    EXPECT_EQ(slurp(t.root / "docs/config.json"), writeFileConfig({}));
    EXPECT_NE(log.text().find("[melvo] 配置文件无法读取，已另存为 " + saved->keptAside + "\n"), std::string::npos);
}

// Builds an enabled configuration in which just the address and the key vary. An empty apiKey
// stands for a key field left blank in the edit.
FileConfig aiAt(std::string apiUrl, std::string apiKey) {
    FileConfig c;
    c.ai = FileAiConfig{.enabled = true, .provider = "openai", .apiUrl = std::move(apiUrl), .apiKey = std::move(apiKey)};
    return c;
}

TEST(ConfigStore, RefusedSaveLeavesTheFileAlone) {
    Tree t;
    const std::string stored = writeFileConfig(aiAt("http://a.example/v1", "sk-OWNER"));
    t.file("docs/config.json", stored);
    const ConfigStore store = t.store();
    testing::LogCapture log;
    // The host changes from a.example to b.example while the key is left blank. Keeping the stored
    // key would send it to a server it was not entered for, so the user must type it again.
    const auto refused = saveAs(store, aiAt("http://b.example/v1", ""));
    ASSERT_FALSE(refused.ok());
    EXPECT_EQ(refused.error().kind, SaveError::Kind::refused);
    EXPECT_EQ(refused.error().message(), keyNeedsRetypingMessage);
    EXPECT_TRUE(keptCopies(t.root / "docs").empty());
    EXPECT_EQ(slurp(t.root / "docs/config.json"), stored);
    EXPECT_EQ(log.text(), "");
}

TEST(ConfigStore, UnusableFileLendsTheKeyALenientReadingFinds) {
    Tree t;
    // Valid but for the comma after the key, so a lenient reading can still get both the address
    // and the key from it.
    const std::string broken = R"({"aiRecommendation": {"apiUrl": "http://a.example/v1", "apiKey": "sk-OWNER",}})";
    t.file("docs/config.json", broken);
    const ConfigStore store = t.store();
    testing::LogCapture log;
    // The key found counts as stored: it may not follow the address to
    // another server, and nothing is kept aside or written then.
    const auto refused = saveAs(store, aiAt("http://b.example/v1", ""));
    ASSERT_FALSE(refused.ok());
    EXPECT_EQ(refused.error().kind, SaveError::Kind::refused);
    EXPECT_EQ(slurp(t.root / "docs/config.json"), broken);
    EXPECT_TRUE(keptCopies(t.root / "docs").empty());
    // On its own server an empty key field keeps it.
    const auto saved = saveAs(store, aiAt("http://a.example/v2", ""));
    ASSERT_TRUE(saved.ok()) << saved.error().message();
    // Only the path changes, from /v1 to /v2, so the host still matches and sk-OWNER is written
    // into the new file. Without this the key would survive solely in the copy kept aside.
    EXPECT_EQ(slurp(t.root / "docs/config.json"), writeFileConfig(aiAt("http://a.example/v2", "sk-OWNER")));
    // One copy, from the save that succeeded; the refused one before it made none.
    EXPECT_EQ(keptCopies(t.root / "docs").size(), 1u);
}

TEST(ConfigStore, RefusedSaveLeavesAnUnusableFileAlone) {
    Tree t;
    t.file("docs/config.json", "{broken");
    const ConfigStore store = t.store();
    // Supplies an address and a key through the environment, while the broken file holds neither.
    // The key goes with a.example, so it cannot serve the edit, which names b.example and leaves
    // the key blank.
    const EnvLookup env = [](std::string_view name) {
        if (name == "AI_API_URL") return std::string("http://a.example/v1");
        return name == "AI_API_KEY" ? std::string("sk-ENV") : std::string();
    };
    testing::LogCapture log;
    // The unusable file counts as the empty configuration, which holds no key
    // for the other server.
    const auto refused = store.save("", ConfigEdit{aiAt("http://b.example/v1", ""), false}, env);
    ASSERT_FALSE(refused.ok());
    EXPECT_EQ(refused.error().kind, SaveError::Kind::refused);
    EXPECT_EQ(refused.error().message(), keyNeedsRetypingMessage);
    // The refusal is decided before anything is kept aside, so a refused save changes nothing on
    // disk, not even by adding a copy.
    EXPECT_TRUE(keptCopies(t.root / "docs").empty());
    EXPECT_EQ(slurp(t.root / "docs/config.json"), "{broken");
}

TEST(ConfigStore, FolderWhereTheFileWouldGoIsTheFilesProblem) {
    Tree t;
    t.folder("docs/config.json");
    t.file("docs/config.json/notes.txt", "mine");
    const ConfigStore store = t.store();
    store.ensure("");
    // find reports the path although a folder sits there. That lets load describe the obstacle
    // instead of claiming that no configuration exists.
    EXPECT_EQ(store.find(), t.at("docs/config.json"));
    // The folder must not pass for the folder of a user called config.json, or the file would be
    // created inside it.
    EXPECT_FALSE(fs::exists(t.root / "docs/config.json/config.json"));
    testing::LogCapture log;
    const auto loaded = store.load();
    ASSERT_TRUE(loaded.problem);
    EXPECT_EQ(loaded.problem->osCode, notRegularFile);
    EXPECT_EQ(describeFileProblem(*loaded.problem), "配置文件无法读取：不是普通文件，保存时会先把原文件另存一份。");

    // A save keeps the folder aside, whole, and writes the file in its place.
    const auto saved = saveAs(store, {});
    ASSERT_TRUE(saved.ok()) << saved.error().message();
    EXPECT_EQ(saved->path, t.at("docs/config.json"));
    ASSERT_EQ(keptCopies(t.root / "docs").size(), 1u);
    // The folder is kept under its new name with its contents, so the notes are found one level
    // below keptAside.
    EXPECT_EQ(slurp(saved->keptAside + "/notes.txt"), "mine");
    EXPECT_EQ(slurp(t.root / "docs/config.json"), writeFileConfig({}));
}

TEST(ConfigStore, FolderNamedConfigJsonIsNoUsersFolder) {
    Tree t;
    t.folder("docs/config.json");
    t.folder("docs/bob");
    const ConfigStore store = t.store();
    // Even for a user of that name the file goes to a real user's folder.
    store.ensure("config.json");
    // bob is the first real user folder, so he receives the file when the uid matches no folder
    // that counts.
    EXPECT_EQ(store.find(), t.at("docs/bob/config.json"));
    EXPECT_FALSE(fs::exists(t.root / "docs/config.json/config.json"));

    // A folder in a user's folder is the problem where the file would go
    // there, and passed over for a file found elsewhere.
    Tree u;
    u.folder("docs/alice/config.json");
    // With no regular file anywhere, the folder at the place where the file would go is reported.
    // As soon as docs/config.json exists, the same folder is ignored and the file wins.
    EXPECT_EQ(u.store().find(), u.at("docs/alice/config.json"));
    u.file("docs/config.json", "D");
    EXPECT_EQ(u.store().find(), u.at("docs/config.json"));
}

TEST(Writable, ProbesTheTargetFolderAndLeavesNoProbe) {
    Tree t;
    // Writable: the missing target folder is created as a side effect.
    EXPECT_TRUE(t.store("deep/er/config.json").writeTarget("").writable);
    // Asking for the target is therefore not a pure query: it may create folders, though the probe
    // file itself is removed again.
    EXPECT_TRUE(fs::is_directory(t.root / "deep/er"));
    EXPECT_TRUE(t.leftovers().empty());

    // Not writable: the folder cannot exist below a regular file.
    t.file("blocker", "x");
    // Neither blocker/sub nor the probe can be created, so the answer is a plain false; the caller
    // needs no error handling for it.
    EXPECT_FALSE(t.store("blocker/sub/config.json").writeTarget("").writable);
    EXPECT_TRUE(t.leftovers().empty());
}

TEST(Writable, ReadOnlyFolder) {
    if (::geteuid() == 0) GTEST_SKIP() << "permission bits do not stop root";
    Tree t;
    t.folder("docs");
    // Read and search rights remain, so the folder can still be listed and chosen as the target.
    // Only the attempt to create a file in it fails.
    fs::permissions(t.root / "docs", fs::perms::owner_read | fs::perms::owner_exec);
    EXPECT_FALSE(t.store().writeTarget("").writable);
    EXPECT_TRUE(t.leftovers().empty());
}

// Sixteen threads share one store and save three times each, 48 saves in all. Whichever comes last
// wins, but the file must then equal one configuration that was sent, in full.
TEST(ConfigStore, ConcurrentSavesLeaveOneWholeConfiguration) {
    Tree t;
    t.folder("docs");
    const ConfigStore store = t.store();
    constexpr int writers = 16;
    std::vector<FileConfig> sent(writers);
    for (int i = 0; i < writers; ++i) {
        // Each length differs, from no padding for writer 0 to 15 * 500 = 7500 characters for
        // writer 15. A short text written over a longer one, or two mixed together, would match
        // none of them.
        sent[i].serverUrl = "http://nas/" + std::to_string(i) + std::string(static_cast<std::size_t>(i) * 500, 'x');
        // Each writer sends its own key and the same empty address, so no save depends on the key
        // another thread stored, and none should be refused.
        sent[i].ai = FileAiConfig{.enabled = i % 2 == 0, .apiKey = "k" + std::to_string(i)};
    }
    std::vector<std::thread> threads;
    // Atomic because several threads may count a failure at the same moment.
    std::atomic<int> failures{0};
    for (int i = 0; i < writers; ++i) {
        // The index is captured by value, since the loop changes i while the threads run. The rest
        // is shared by reference and must outlive them, which the joins below ensure.
        threads.emplace_back([&, i] {
            for (int round = 0; round < 3; ++round) {
                // One writer also runs the upkeep, so that ensure and save compete for the same
                // file.
                if (i == 0) store.ensure("");
                if (!saveAs(store, sent[i]).ok()) ++failures;
            }
        });
    }
    for (auto& th : threads) th.join();
    EXPECT_EQ(failures.load(), 0);
    const FileConfig final = store.load().config;
    EXPECT_NE(std::find(sent.begin(), sent.end(), final), sent.end());
    EXPECT_TRUE(t.leftovers().empty());
}

TEST(ConfigStore, SaveAgainstAVersionWritesOnlyOverThatVersion) {
    Tree t;
    t.file("docs/config.json", writeFileConfig(aiAt("http://a.example/v1", "sk-OWNER")));
    const ConfigStore store = t.store();
    testing::LogCapture log;
    // Identifies the content that load saw. Passing it to save makes the save conditional on the
    // file still being that one.
    const std::string loaded = store.load().version;

    // A hand edit after the load: the save is refused and writes nothing.
    const std::string edited = writeFileConfig(aiAt("http://a.example/v2", "sk-OWNER"));
    t.file("docs/config.json", edited);
    const auto stale = store.save("", ConfigEdit{aiAt("http://a.example/v3", ""), false}, noEnv, loaded);
    ASSERT_FALSE(stale.ok());
    // Without the check the save would silently undo the hand edit.
    EXPECT_EQ(stale.error().kind, SaveError::Kind::stale);
    EXPECT_EQ(slurp(t.root / "docs/config.json"), edited);

    // Against the file as it is now it saves, and gives the new file's version.
    const std::string now = store.load().version;
    EXPECT_NE(now, loaded);
    const auto saved = store.save("", ConfigEdit{aiAt("http://a.example/v3", ""), false}, noEnv, now);
    ASSERT_TRUE(saved.ok()) << saved.error().message();
    // The save returns the version that a load would now give, so a caller can go on editing and
    // save again without loading first.
    EXPECT_EQ(saved->version, store.load().version);
    EXPECT_NE(saved->version, now);
    // The blank key was filled from the stored file, as the host is still a.example; a version
    // check does not change that rule.
    EXPECT_EQ(slurp(t.root / "docs/config.json"), writeFileConfig(aiAt("http://a.example/v3", "sk-OWNER")));
    // "*" takes any file there is.
    EXPECT_TRUE(store.save("", ConfigEdit{aiAt("http://a.example/v4", ""), false}, noEnv, "*").ok());
}

}  // namespace
}  // namespace melvo
