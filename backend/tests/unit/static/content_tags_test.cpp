#include "static/content_tags.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "support/service.hpp"

namespace melvo {
namespace {

using testing::TempDir;

std::string tagOfFile(const std::string& path) {
    const FileDescriptor fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    struct stat st {};
    EXPECT_EQ(::fstat(fd.fd(), &st), 0);
    Result<std::string> tag = contentTagOf(fd.fd(), st, path);
    EXPECT_TRUE(tag) << (tag ? "" : tag.error().message());
    return tag ? *tag : std::string();
}

TEST(ContentTagOf, TheSameBytesTheSameTagWhateverTheName) {
    TempDir t;
    const std::string big(300'000, 'x');  // read in several pieces
    const std::string a = tagOfFile(t.write("a.js", big).string());
    EXPECT_EQ(a.size(), 34u);
    EXPECT_TRUE(a.starts_with('"') && a.ends_with('"'));
    EXPECT_EQ(tagOfFile(t.write("b.js", big).string()), a);
    EXPECT_NE(tagOfFile(t.write("c.js", big.substr(1) + "y").string()), a);
    EXPECT_NE(tagOfFile(t.write("d.js", "").string()), a);
}

// A file that changes between the look and the read has no tag: it would
// name neither version.
TEST(ContentTagOf, RefusesAFileThatChangedSinceItWasLookedAt) {
    TempDir t;
    const std::string path = t.write("a.js", "first").string();
    const FileDescriptor fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    struct stat st {};
    ASSERT_EQ(::fstat(fd.fd(), &st), 0);
    t.write("a.js", "other");  // in place: same inode and size
    EXPECT_FALSE(contentTagOf(fd.fd(), st, path));
}

TEST(ContentTags, KeepsTheRecentlyUsedVersions) {
    ContentTags tags(2);
    auto version = [](std::uint64_t inode) { return FileVersion{FileIdentity{1, inode, 10, 5}, 7}; };
    tags.keep(version(1), "\"one\"");
    tags.keep(version(2), "\"two\"");
    EXPECT_EQ(tags.find(version(1)), "\"one\"");  // now the most recent
    tags.keep(version(3), "\"three\"");
    EXPECT_EQ(tags.size(), 2u);
    EXPECT_EQ(tags.find(version(2)), std::nullopt);
    EXPECT_EQ(tags.find(version(1)), "\"one\"");
    FileVersion changed = version(1);
    changed.changeNanos += 1;
    EXPECT_EQ(tags.find(changed), std::nullopt);
}

}  // namespace
}  // namespace melvo
