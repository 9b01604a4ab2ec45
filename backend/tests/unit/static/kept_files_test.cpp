#include "static/kept_files.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <memory>
#include <string>

#include "support/service.hpp"

namespace melvo {
namespace {

namespace fs = std::filesystem;
using testing::TempDir;

std::shared_ptr<KeptFile> keptOf(const std::string& path) {
    auto kept = std::make_shared<KeptFile>();
    kept->filePath = path;
    EXPECT_EQ(::stat(path.c_str(), &kept->st), 0);
    kept->version = fileVersion(kept->st);
    return kept;
}

TEST(KeptFiles, AKeptPathHoldsOnlyWhileItsFileIsAtTheSameVersion) {
    TempDir t;
    const std::string path = t.write("app.js", "first").string();
    KeptFiles files;
    files.keep("/app.js", "", keptOf(path));
    EXPECT_NE(files.find("/app.js"), nullptr);
    EXPECT_EQ(files.find("/other.js"), nullptr);

    struct stat before {};
    ASSERT_EQ(::stat(path.c_str(), &before), 0);
    t.write("app.js", "other");  // in place, the same size
    const timespec times[2] = {before.st_mtim, before.st_mtim};
    ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
    EXPECT_EQ(files.find("/app.js"), nullptr);

    files.keep("/app.js", "", keptOf(path));
    EXPECT_NE(files.find("/app.js"), nullptr);
    fs::remove(path);
    EXPECT_EQ(files.find("/app.js"), nullptr);
}

TEST(KeptFiles, TheFallbackHoldsWhileThePathAskedForIsAbsent) {
    TempDir t;
    const std::string index = t.write("index.html", "<root>").string();
    const std::string asked = (t.path() / "library/album").string();
    KeptFiles files;
    const auto kept = files.keep("/library/album", asked, keptOf(index));
    EXPECT_EQ(files.find("/library/album"), kept);
    // Every path the fallback stands in for shares the one kept file.
    EXPECT_EQ(files.sameVersion(index, kept->version), kept);
    FileVersion other = kept->version;
    other.changeNanos += 1;
    EXPECT_EQ(files.sameVersion(index, other), nullptr);

    t.write("library/album", "now a file");
    EXPECT_EQ(files.find("/library/album"), nullptr);
}

TEST(KeptFiles, KeepsTheRecentlyUsedPaths) {
    TempDir t;
    const auto kept = keptOf(t.write("index.html", "<root>").string());
    KeptFiles files(2);
    files.keep("/a", (t.path() / "a").string(), kept);
    files.keep("/b", (t.path() / "b").string(), kept);
    EXPECT_NE(files.find("/a"), nullptr);
    files.keep("/c", (t.path() / "c").string(), kept);
    EXPECT_EQ(files.paths(), 2u);
    EXPECT_EQ(files.find("/b"), nullptr);
    EXPECT_NE(files.find("/a"), nullptr);
}

}  // namespace
}  // namespace melvo
