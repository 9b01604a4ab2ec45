#include "core/file_io.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "support/service.hpp"

namespace melvo {
namespace {

namespace fs = std::filesystem;
using testing::TempDir;

std::string slurp(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

std::vector<std::string> namesIn(const fs::path& folder) {
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(folder)) names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

TEST(ReplaceFile, ReplacesWholeAndCleansUpAfterFailedRename) {
    TempDir t;
    const std::string path = (t.path() / "a/b/config.json").string();
    ASSERT_TRUE(replaceFile(path, "one").ok());
    ASSERT_TRUE(replaceFile(path, "two").ok());
    EXPECT_EQ(slurp(path), "two");
    EXPECT_EQ(namesIn(t.path() / "a/b"), std::vector<std::string>{"config.json"});
    struct stat st{};
    ASSERT_EQ(::stat(path.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777 & ~0022u, 0644u & ~0022u);

    // Renaming a file over a non-empty folder fails: no temporary file may stay.
    t.write("c/config.json/inside", "x");
    const auto replaced = replaceFile((t.path() / "c/config.json").string(), "data");
    ASSERT_FALSE(replaced.ok());
    EXPECT_EQ(namesIn(t.path() / "c"), std::vector<std::string>{"config.json"});
    EXPECT_NE(replaced.error().message().find("rename"), std::string::npos);
}

TEST(ReplaceFile, NeverWritesThroughALinkAtTheOldTemporaryName) {
    TempDir t;
    const fs::path target = t.write("elsewhere/precious", "keep me");
    fs::create_directories(t.path() / "docs");
    fs::create_symlink(target, t.path() / "docs/config.json.tmp");
    const std::string path = (t.path() / "docs/config.json").string();
    ASSERT_TRUE(replaceFile(path, "{}").ok());
    EXPECT_EQ(slurp(target), "keep me");
    EXPECT_FALSE(fs::is_symlink(path));
    EXPECT_EQ(slurp(path), "{}");
}

TEST(RemoveStaleTemps, RemovesOnlyTheFileKeepsNeighboursAndLinkTargets) {
    TempDir t;
    const fs::path target = t.write("elsewhere/precious", "keep me");
    t.write("docs/config.json", "{}");
    t.write("docs/config.json.tmp", "old");
    t.write("docs/config.json.tmp.123.4.abcdef", "killed mid-write");
    t.write("docs/other.json.tmp.1.2.3", "not ours");
    fs::create_symlink(target, t.path() / "docs/config.json.tmp.9.9.999999");
    const auto removed = removeStaleTemps((t.path() / "docs/config.json").string());
    EXPECT_EQ(removed.size(), 3u);
    EXPECT_EQ(namesIn(t.path() / "docs"), (std::vector<std::string>{"config.json", "other.json.tmp.1.2.3"}));
    EXPECT_EQ(slurp(target), "keep me");
}

TEST(CanCreateIn, ProbesWithAFreshFileAndLeavesNothing) {
    TempDir t;
    const fs::path target = t.write("elsewhere/precious", "keep me");
    fs::create_directories(t.path() / "docs");
    // A link at the plain probe name is never opened, let alone truncated.
    fs::create_symlink(target, t.path() / "docs/.probe");
    EXPECT_TRUE(canCreateIn((t.path() / "docs").string(), ".probe"));
    EXPECT_EQ(slurp(target), "keep me");
    EXPECT_EQ(namesIn(t.path() / "docs"), std::vector<std::string>{".probe"});
    EXPECT_FALSE(canCreateIn((t.path() / "missing").string(), ".probe"));
}

TEST(ReadFile, RefusesFilesBeyondTheCap) {
    TempDir t;
    const fs::path p = t.write("f", std::string(100, 'x'));
    ASSERT_TRUE(readFile(p.string(), 100));
    EXPECT_EQ(readFile(p.string(), 100)->bytes, std::string(100, 'x'));
    EXPECT_EQ(readFile(p.string(), 99).error().code, EFBIG);
    EXPECT_EQ(readFile((t.path() / "missing").string(), 10).error().code, ENOENT);
}

TEST(ReadFile, RefusesWhatIsNoRegularFileUnread) {
    TempDir t;
    fs::create_directories(t.path() / "folder");
    fs::create_symlink("/dev/zero", t.path() / "endless");
    ASSERT_EQ(::mkfifo((t.path() / "fifo").c_str(), 0644), 0);
    for (const char* name : {"folder", "endless", "fifo"}) {
        const auto got = readFile((t.path() / name).string(), 1 << 20);
        ASSERT_FALSE(got) << name;
        EXPECT_EQ(got.error().code, notRegularFile) << name;
        EXPECT_EQ(got.error().text, "read " + (t.path() / name).string() + ": not a regular file");
    }
    // A link to a regular file is read through.
    const fs::path real = t.write("real", "abc");
    fs::create_symlink(real, t.path() / "link");
    EXPECT_EQ(readFile((t.path() / "link").string(), 10)->bytes, "abc");
}

TEST(FileIdentity, ChangesWithAnEditOrAReplacementAndGivesTheReadFile) {
    TempDir t;
    const fs::path p = t.write("f", "one");
    const auto first = fileIdentity(p.string(), true);
    ASSERT_TRUE(first);
    EXPECT_EQ(readFile(p.string(), 10)->identity, *first);
    EXPECT_EQ(fileIdentity(p.string(), false), first);
    std::ofstream(p, std::ios::app) << "more";
    EXPECT_NE(fileIdentity(p.string(), true), first);
    const auto edited = fileIdentity(p.string(), true);
    ASSERT_TRUE(replaceFile(p.string(), "ONEMORE").ok());  // same size, another file
    EXPECT_NE(fileIdentity(p.string(), true), edited);
    fs::create_symlink(p, t.path() / "link");
    EXPECT_EQ(fileIdentity((t.path() / "link").string(), true), fileIdentity(p.string(), true));
    EXPECT_NE(fileIdentity((t.path() / "link").string(), false), fileIdentity(p.string(), true));
    EXPECT_FALSE(fileIdentity((t.path() / "missing").string(), true));
}

TEST(ReplaceFileIfCurrent, WritesOnlyWhileThePathHoldsWhatWasDecidedFrom) {
    TempDir t;
    const std::string path = (t.path() / "d/config.json").string();
    auto theirs = [&path](std::string_view text) {
        const std::string swp = path + ".swp";
        std::ofstream(swp) << text;
        fs::rename(swp, path);
    };
    // A free name, then a file replaced: the last look says yes.
    EXPECT_EQ(*replaceFileIfCurrent(path, "one", [] { return true; }), Replacement::done);
    EXPECT_EQ(*replaceFileIfCurrent(path, "two", [] { return true; }), Replacement::done);
    EXPECT_EQ(slurp(path), "two");

    // The last look says no: nothing changes.
    EXPECT_EQ(*replaceFileIfCurrent(path, "three", [] { return false; }), Replacement::pathChanged);
    EXPECT_EQ(slurp(path), "two");

    // A file lands after the last look and before the rename: it stays.
    EXPECT_EQ(*replaceFileIfCurrent(path, "four",
                                    [&] {
                                        theirs("edited by hand");
                                        return true;
                                    }),
              Replacement::pathChanged);
    EXPECT_EQ(slurp(path), "edited by hand");

    // So does one that appears at a free name.
    const std::string fresh = (t.path() / "d/other.json").string();
    EXPECT_EQ(*replaceFileIfCurrent(fresh, "five",
                                    [&] {
                                        std::ofstream(fresh) << "created by hand";
                                        return true;
                                    }),
              Replacement::pathChanged);
    EXPECT_EQ(slurp(fresh), "created by hand");
    EXPECT_EQ(namesIn(t.path() / "d"), (std::vector<std::string>{"config.json", "other.json"}));

    // A link at the name is replaced itself, never written through.
    const fs::path target = t.write("elsewhere/precious", "keep me");
    fs::remove(path);
    fs::create_symlink(target, path);
    EXPECT_EQ(*replaceFileIfCurrent(path, "six", [] { return true; }), Replacement::done);
    EXPECT_EQ(slurp(target), "keep me");
    EXPECT_FALSE(fs::is_symlink(path));
    EXPECT_EQ(slurp(path), "six");
    EXPECT_EQ(namesIn(t.path() / "d"), (std::vector<std::string>{"config.json", "other.json"}));
}

TEST(CreateNewFile, TakesOnlyAFreeNameAndNeverFollowsALink) {
    TempDir t;
    const fs::path target = t.write("elsewhere/precious", "keep me");
    const fs::path existing = t.write("docs/taken", "old");
    fs::create_symlink(target, t.path() / "docs/link");
    fs::create_symlink(t.path() / "docs/nowhere", t.path() / "docs/dangling");

    ASSERT_FALSE(createNewFile((t.path() / "docs/fresh").string(), std::string("a\0b", 3)));
    EXPECT_EQ(slurp(t.path() / "docs/fresh"), std::string("a\0b", 3));
    EXPECT_EQ(createNewFile(existing.string(), "new")->code, EEXIST);
    EXPECT_EQ(slurp(existing), "old");
    EXPECT_EQ(createNewFile((t.path() / "docs/link").string(), "new")->code, EEXIST);
    EXPECT_EQ(createNewFile((t.path() / "docs/dangling").string(), "new")->code, EEXIST);
    EXPECT_EQ(slurp(target), "keep me");
    EXPECT_FALSE(fs::exists(t.path() / "docs/nowhere"));
    EXPECT_TRUE(createNewFile((t.path() / "missing/f").string(), "x"));
}

TEST(RenameNoReplace, MovesOnlyOntoAFreeName) {
    TempDir t;
    const fs::path from = t.write("a", "first");
    const fs::path taken = t.write("b", "second");
    fs::create_symlink(t.path() / "nowhere", t.path() / "dangling");
    EXPECT_EQ(renameNoReplace(from.string(), taken.string())->code, EEXIST);
    EXPECT_EQ(renameNoReplace(from.string(), (t.path() / "dangling").string())->code, EEXIST);
    EXPECT_EQ(slurp(from), "first");
    EXPECT_EQ(slurp(taken), "second");
    ASSERT_FALSE(renameNoReplace(from.string(), (t.path() / "c").string()));
    EXPECT_FALSE(fs::exists(from));
    EXPECT_EQ(slurp(t.path() / "c"), "first");
    EXPECT_EQ(namesIn(t.path()), (std::vector<std::string>{"b", "c", "dangling"}));
}

TEST(ReadOpenFile, ReadsFromTheStartAndLeavesTheOffsetAlone) {
    TempDir t;
    const fs::path p = t.write("f", "0123456789");
    FileDescriptor fd(::open(p.c_str(), O_RDONLY | O_CLOEXEC));
    ASSERT_TRUE(fd.valid());
    ASSERT_EQ(::lseek(fd.fd(), 7, SEEK_SET), 7);
    const struct {
        std::size_t length;
        const char* want;  // nullptr: an error
    } cases[] = {{0, ""}, {4, "0123"}, {10, "0123456789"}, {11, nullptr}};
    for (const auto& c : cases) {
        const Result<std::string> read = readOpenFile(fd.fd(), c.length, p.string());
        if (c.want == nullptr) {
            EXPECT_FALSE(read) << c.length;
        } else {
            ASSERT_TRUE(read) << c.length << ": " << read.error().text;
            EXPECT_EQ(*read, c.want);
        }
    }
    EXPECT_EQ(::lseek(fd.fd(), 0, SEEK_CUR), 7);
    EXPECT_FALSE(readOpenFile(-1, 1, p.string()));
}

}  // namespace
}  // namespace melvo
