#include "static/static_paths.hpp"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

namespace melvo {
namespace {

TEST(StaticRequestPath, IsRootedAndClean) {
    struct Case {
        std::string in, want;
    };
    const std::vector<Case> cases = {
        {"", "/"},
        {"/", "/"},
        {"//", "/"},
        {"index.html", "/index.html"},
        {"/a//b/", "/a/b"},
        {"/a/./b/.", "/a/b"},
        {"/a/b/..", "/a"},
        {"/a/../../etc/passwd", "/etc/passwd"},
        {"/../../../x", "/x"},
        {"..", "/"},
        {"//etc/passwd", "/etc/passwd"},
        {"/a/.../b", "/a/.../b"},           // "..." is an ordinary name
        {"/..\\..\\x", "/..\\..\\x"},       // a backslash is part of a name here
        {"/a/..%2e/b", "/a/..%2e/b"},       // decoding is the router's; nothing is decoded twice
        {std::string("/a\0b", 4), std::string("/a\0b", 4)},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(staticRequestPath(c.in), c.want) << "path: " << c.in;
    }
}

TEST(StaticFilePath, JoinsUnderTheFolder) {
    EXPECT_EQ(staticFilePath("/srv/dist", "/"), "/srv/dist");
    EXPECT_EQ(staticFilePath("/srv/dist", "/assets/app.js"), "/srv/dist/assets/app.js");
}

TEST(InsideStaticDir, ComparesWholeElements) {
    struct Case {
        std::string dir, path;
        bool inside;
    };
    const std::vector<Case> cases = {
        {"/srv/dist", "/srv/dist", true},
        {"/srv/dist", "/srv/dist/index.html", true},
        {"/srv/dist", "/srv/dist/a/b", true},
        {"/srv/dist", "/srv/distx/index.html", false},  // a sibling sharing the prefix
        {"/srv/dist", "/srv/dis", false},
        {"/srv/dist", "/srv", false},
        {"/srv/dist", "/etc/passwd", false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(insideStaticDir(c.dir, c.path), c.inside) << c.dir << " vs " << c.path;
    }
}

// Whatever the decoded path holds, the file path stays inside the folder.
TEST(StaticFilePath, CraftedPathsStayInside) {
    const std::vector<std::string> atoms = {"..", ".", "/", "//", "a", "assets", "\\", "..\\", "%2e%2e",
                                            std::string(1, '\0'), "\xe2\x80\xae", "..\xc0\xaf", "~", " "};
    std::mt19937 rng(20240611);
    const std::string dir = "/srv/dist";
    for (int i = 0; i < 20000; ++i) {
        std::string p;
        const int n = static_cast<int>(rng() % 12);
        for (int k = 0; k < n; ++k) p += atoms[rng() % atoms.size()];
        const std::string file = staticFilePath(dir, staticRequestPath(p));
        ASSERT_TRUE(insideStaticDir(dir, file)) << "path " << p << " gave " << file;
    }
}

}  // namespace
}  // namespace melvo
