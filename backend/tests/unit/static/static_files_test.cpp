#include "static/static_files.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <string>
#include <variant>
#include <vector>

#include "support/service.hpp"

namespace melvo {
namespace {

namespace fs = std::filesystem;
using testing::TempDir;

const std::string notFound = R"({"error":"资源不存在"})";
const std::string forbidden = R"({"error":"禁止访问"})";

// What the connection would send for a GET: the body, or the pieces read
// from the reply's open file.
std::string bodyOf(const http::Response& r) {
    if (!r.file) return std::string(r.bodyText());
    std::string out;
    for (const auto& piece : r.pieces) {
        if (const auto* text = std::get_if<std::string>(&piece)) {
            out += *text;
            continue;
        }
        const auto& range = std::get<http::FileRange>(piece);
        std::string buf(range.length, '\0');
        const ssize_t n = ::pread(r.file->fd(), buf.data(), buf.size(), static_cast<off_t>(range.offset));
        EXPECT_EQ(n, static_cast<ssize_t>(buf.size()));
        out += buf;
    }
    return out;
}

http::Response get(std::string_view dir, std::string path) {
    http::Request req;
    req.method = "GET";
    req.path = std::move(path);
    return serveStaticFile(dir, req);
}

void makeUnixSocket(const fs::path& p) {
    const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    ASSERT_GE(fd, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    ASSERT_LT(p.string().size(), sizeof addr.sun_path);
    std::strcpy(addr.sun_path, p.c_str());
    ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0) << std::strerror(errno);
    ::close(fd);  // the socket file stays
}

class StaticFilesTest : public ::testing::Test {
protected:
    void SetUp() override {
        dir = (tmp.path() / "dist").string();
        tmp.write("dist/index.html", "<root>");
        tmp.write("dist/docs/index.html", "<docs>");
        tmp.write("dist/assets/app.js", "app();");
        tmp.write("dist/secret", "inside, but not under this name");
        tmp.write("outside.txt", "outside the folder");
        fs::create_directories(tmp.path() / "dist/empty-dir");
        fs::create_directories(tmp.path() / "dist/weird/index.html");
        fs::create_symlink("assets/app.js", tmp.path() / "dist/link-in.js");
        fs::create_symlink(tmp.path() / "outside.txt", tmp.path() / "dist/link-out.txt");
        fs::create_symlink("nowhere", tmp.path() / "dist/dangling.js");
        ASSERT_EQ(::mkfifo((tmp.path() / "dist/pipe").c_str(), 0644), 0);
        makeUnixSocket(tmp.path() / "dist/sock");
    }

    TempDir tmp;
    std::string dir;
};

TEST_F(StaticFilesTest, ResolvesPathsInsideTheFolder) {
    struct Case {
        std::string path;
        int status;
        std::string body;
        std::string cacheControl;
    };
    const std::string longName(5000, 'x');
    const std::vector<Case> cases = {
        {"/", 200, "<root>", "no-cache"},
        {"", 200, "<root>", "no-cache"},
        {"/index.html", 200, "<root>", "no-cache"},
        {"/docs", 200, "<docs>", "no-cache"},
        {"/docs/", 200, "<docs>", "no-cache"},
        {"/docs/index.html", 200, "<docs>", "no-cache"},
        {"/assets/app.js", 200, "app();", "public, max-age=31536000, immutable"},
        {"//assets///app.js", 200, "app();", "public, max-age=31536000, immutable"},
        {"/docs/../assets/./app.js", 200, "app();", "public, max-age=31536000, immutable"},
        {"/../../../assets/app.js", 200, "app();", "public, max-age=31536000, immutable"},
        // Names nothing, or a folder without an index: the root index answers.
        {"/library/album/42", 200, "<root>", "no-cache"},
        {"/assets/missing.js", 200, "<root>", "no-cache"},
        {"/empty-dir", 200, "<root>", "no-cache"},
        {"/weird", 200, "<root>", "no-cache"},
        {"/a/../../etc/passwd", 200, "<root>", "no-cache"},
        {"/" + longName, 200, "<root>", "no-cache"},
        {"/" + longName + "/" + longName, 200, "<root>", "no-cache"},
        // A NUL byte must not cut the name short ("/secret" exists).
        {std::string("/secret\0.png", 12), 200, "<root>", "no-cache"},
        {std::string("/assets/app.js\0", 15), 200, "<root>", "no-cache"},
        // Links inside the folder are followed, wherever they point.
        {"/link-in.js", 200, "app();", "public, max-age=3600"},
        {"/link-out.txt", 200, "outside the folder", "public, max-age=3600"},
        {"/dangling.js", 200, "<root>", "no-cache"},
        // Found, but nothing a file can be served from: no fallback.
        {"/pipe", 404, notFound, "no-store"},
        {"/sock", 404, notFound, "no-store"},
    };
    for (const auto& c : cases) {
        const auto r = get(dir, c.path);
        const std::string shown = c.path.size() > 80 ? c.path.substr(0, 80) + "..." : c.path;
        EXPECT_EQ(r.status, c.status) << shown;
        EXPECT_EQ(bodyOf(r), c.body) << shown;
        EXPECT_EQ(r.headers.get("Cache-Control").value_or(""), c.cacheControl) << shown;
    }
}

TEST_F(StaticFilesTest, UnreadableFileIsNotFoundWithoutFallback) {
    if (::geteuid() == 0) GTEST_SKIP() << "root reads files whatever their mode";
    const auto p = tmp.write("dist/locked.js", "locked");
    fs::permissions(p, fs::perms::none);
    const auto r = get(dir, "/locked.js");
    EXPECT_EQ(r.status, 404);
    EXPECT_EQ(r.body, notFound);
}

TEST_F(StaticFilesTest, RepliesCarryTheOpenFileNotItsBytes) {
    const auto r = get(dir, "/assets/app.js");
    ASSERT_TRUE(r.file);
    EXPECT_TRUE(r.body.empty());
    EXPECT_GE(::fcntl(r.file->fd(), F_GETFD) & FD_CLOEXEC, 1);
    // An edit on disk shows on the next request: nothing is kept in memory.
    tmp.write("dist/assets/app.js", "app(2);");
    EXPECT_EQ(bodyOf(get(dir, "/assets/app.js")), "app(2);");
}

TEST(StaticFilesFolder, MissingFolderOrIndex) {
    TempDir tmp;
    const std::string missing = (tmp.path() / "no-such-folder").string();
    for (const char* path : {"/", "/index.html", "/assets/app.js", "/library/1"}) {
        const auto r = get(missing, path);
        EXPECT_EQ(r.status, 404) << path;
        EXPECT_EQ(r.body, notFound) << path;
        EXPECT_EQ(r.headers.get("Content-Type").value_or(""), "application/json; charset=utf-8");
    }

    // Files are still served without a root index; only the fallback fails.
    tmp.write("noindex/app.js", "app();");
    const std::string noIndex = (tmp.path() / "noindex").string();
    EXPECT_EQ(bodyOf(get(noIndex, "/app.js")), "app();");
    EXPECT_EQ(get(noIndex, "/").status, 404);
    EXPECT_EQ(get(noIndex, "/client/route").body, notFound);

    // A root "index.html" that is a folder cannot be served either.
    fs::create_directories(tmp.path() / "dirindex/index.html");
    const auto r = get((tmp.path() / "dirindex").string(), "/route");
    EXPECT_EQ(r.status, 404);
    EXPECT_EQ(r.body, notFound);
}

// The containment test is on the text: with the folder at the file-system
// root, no path joined below it starts with "//", so only "/" itself passes.
TEST(StaticFilesFolder, ContainmentIsJudgedOnText) {
    const auto r = get("/", "/etc/passwd");
    EXPECT_EQ(r.status, 403);
    EXPECT_EQ(r.body, forbidden);
    EXPECT_EQ(r.headers.get("Cache-Control").value_or(""), "no-store");
}

}  // namespace
}  // namespace melvo
