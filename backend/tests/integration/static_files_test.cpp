// The static front-end against the running service: content types, cache
// rules, the single-page fallback, conditional and range requests, HEAD and
// the streamed body, over a small fixture folder.
#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "support/http_client.hpp"
#include "support/service.hpp"

namespace melvo::testing {
namespace {

constexpr const char* rootIndex = "<!doctype html><title>player</title>";
constexpr const char* html = "text/html; charset=utf-8";
constexpr const char* js = "text/javascript; charset=utf-8";
constexpr const char* noCache = "no-cache";
constexpr const char* year = "public, max-age=31536000, immutable";
constexpr const char* hour = "public, max-age=3600";
constexpr const char* absent = "<absent>";
constexpr const char* notFound = R"({"error":"资源不存在"})";

// hundred.bin was last modified at this time.
constexpr std::int64_t hundredTime = 784111777;
constexpr const char* hundredDate = "Sun, 06 Nov 1994 08:49:37 GMT";

std::string hundredBytes() {
    std::string s;
    for (int i = 0; i < 10; ++i) s += "0123456789";
    return s;
}

std::string bigContent() {
    std::string s(1 << 20, '\0');
    std::uint32_t x = 12345;
    for (auto& c : s) {
        x = x * 1103515245 + 12345;
        c = static_cast<char>(x >> 24);
    }
    return s;
}

void setModTime(const fs::path& p, std::int64_t seconds) {
    const timespec times[2] = {{seconds, 0}, {seconds, 0}};
    ASSERT_EQ(::utimensat(AT_FDCWD, p.c_str(), times, 0), 0);
}

class StaticFiles : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        dist = std::make_unique<TempDir>();
        const TempDir& d = *dist;
        d.write("index.html", rootIndex);
        d.write("docs/index.html", "<docs>");
        d.write("assets/app-3f2a.js", "app();");
        d.write("assets/page.html", "<page>");
        d.write("assets/sw.js", "assets-sw");
        d.write("ASSETS/x.js", "upper");
        d.write("favicon.ico", "ico");
        d.write("sw.js", "sw");
        d.write("registerSW.js", "register");
        d.write("workbox-sw.js", "workbox");
        d.write("manifest.webmanifest", "{}");
        d.write("LOGO.PNG", "png");
        d.write("data.qqqzzz", "data");
        d.write("LICENSE", "license");
        d.write("empty.txt", "");
        d.write("assets/big.bin", bigContent());
        setModTime(d.write("hundred.bin", hundredBytes()), hundredTime);
        setModTime(d.write("epoch.txt", "epoch"), 0);
        fs::create_directories(d.path() / "empty-dir");
        ASSERT_EQ(::mkfifo((d.path() / "pipe").c_str(), 0644), 0);
        service = std::make_unique<Service>(std::map<std::string, std::string>{{"STATIC_DIR", d.path().string()}});
        ASSERT_TRUE(service->started()) << service->log();
    }
    static void TearDownTestSuite() {
        service.reset();
        dist.reset();
    }

    static inline std::unique_ptr<TempDir> dist;
    static inline std::unique_ptr<Service> service;
};

struct Case {
    std::string name;
    std::string target;
    HeaderList headers;
    int status;
    std::string body;                                         // "{b}" stands for the multipart boundary
    std::vector<std::pair<std::string, std::string>> want;  // header and value, or absent
};

std::string replaceAll(std::string s, const std::string& from, const std::string& to) {
    for (std::size_t i = s.find(from); i != std::string::npos; i = s.find(from, i + to.size())) {
        s.replace(i, from.size(), to);
    }
    return s;
}

std::string headerOr(const HttpReply& r, const std::string& name) { return r.has(name) ? r.header(name) : absent; }

TEST_F(StaticFiles, RepliesByPathAndHeaders) {
    const std::string h = hundredBytes();
    const std::string plain = "text/plain; charset=utf-8";
    const std::vector<Case> cases = {
        // Files, content types and cache rules.
        {"root", "/", {}, 200, rootIndex, {{"Content-Type", html}, {"Cache-Control", noCache}, {"Accept-Ranges", "bytes"}}},
        {"root index by name", "/index.html", {}, 200, rootIndex, {{"Content-Type", html}, {"Cache-Control", noCache}}},
        {"hashed asset", "/assets/app-3f2a.js", {}, 200, "app();", {{"Content-Type", js}, {"Cache-Control", year}}},
        {"favicon", "/favicon.ico", {}, 200, "ico", {{"Content-Type", "image/x-icon"}, {"Cache-Control", hour}}},
        {"service worker", "/sw.js", {}, 200, "sw", {{"Content-Type", js}, {"Cache-Control", noCache}}},
        {"registerSW", "/registerSW.js", {}, 200, "register", {{"Cache-Control", noCache}}},
        {"workbox", "/workbox-sw.js", {}, 200, "workbox", {{"Cache-Control", noCache}}},
        {"manifest", "/manifest.webmanifest", {}, 200, "{}",
         {{"Content-Type", "application/manifest+json"}, {"Cache-Control", noCache}}},
        {"sw.js under assets", "/assets/sw.js", {}, 200, "assets-sw", {{"Cache-Control", noCache}}},
        {"page under assets", "/assets/page.html", {}, 200, "<page>", {{"Content-Type", html}, {"Cache-Control", noCache}}},
        {"upper-case ASSETS", "/ASSETS/x.js", {}, 200, "upper", {{"Cache-Control", hour}}},
        {"upper-case extension", "/LOGO.PNG", {}, 200, "png", {{"Content-Type", "image/png"}}},
        {"unknown extension", "/data.qqqzzz", {}, 200, "data", {{"Content-Type", "application/octet-stream"}}},
        {"no extension", "/LICENSE", {}, 200, "license", {{"Content-Type", "application/octet-stream"}}},
        {"folder index", "/docs", {}, 200, "<docs>", {{"Content-Type", html}, {"Cache-Control", noCache}}},
        {"folder index, slash", "/docs/", {}, 200, "<docs>", {}},
        // The single-page fallback.
        {"client route", "/library/album/42", {}, 200, rootIndex, {{"Content-Type", html}, {"Cache-Control", noCache}}},
        {"missing asset", "/assets/missing.js", {}, 200, rootIndex, {{"Content-Type", html}, {"Cache-Control", noCache}}},
        {"folder without index", "/empty-dir", {}, 200, rootIndex, {{"Cache-Control", noCache}}},
        {"dot-dots cleaned", "/a/../../etc/passwd", {}, 200, rootIndex, {{"Cache-Control", noCache}}},
        {"encoded dot-dots", "/%2e%2e/%2e%2e/etc/passwd", {}, 200, rootIndex, {}},
        {"encoded NUL", "/hundred.bin%00.png", {}, 200, rootIndex, {}},
        {"FIFO is no file", "/pipe", {}, 404, notFound, {{"Cache-Control", "no-store"}}},
        // Last-Modified.
        {"last modified", "/hundred.bin", {}, 200, h, {{"Last-Modified", hundredDate}, {"ETag", "{tag}"}}},
        {"epoch time", "/epoch.txt", {}, 200, "epoch", {{"Last-Modified", absent}}},
        // Conditions.
        {"not modified", "/hundred.bin", {{"If-Modified-Since", hundredDate}}, 304, "",
         {{"Last-Modified", hundredDate}, {"Cache-Control", hour}, {"Content-Type", absent}, {"Content-Length", absent}}},
        {"modified since", "/hundred.bin", {{"If-Modified-Since", "Sun, 06 Nov 1994 08:49:36 GMT"}}, 200, h, {}},
        {"if-modified-since asctime", "/hundred.bin", {{"If-Modified-Since", "Sun Nov  6 08:49:37 1994"}}, 304, "", {}},
        {"if-modified-since garbage", "/hundred.bin", {{"If-Modified-Since", "tomorrow"}}, 200, h, {}},
        {"if-none-match *", "/hundred.bin", {{"If-None-Match", "*"}}, 304, "", {{"Content-Type", absent}}},
        {"if-none-match tag beats the date", "/hundred.bin",
         {{"If-None-Match", "\"abc\""}, {"If-Modified-Since", hundredDate}}, 200, h, {}},
        {"if-none-match its tag", "/hundred.bin", {{"If-None-Match", "{tag}"}}, 304, "", {{"ETag", "{tag}"}}},
        {"if-none-match its tag beats the date", "/hundred.bin",
         {{"If-None-Match", "W/{tag}"}, {"If-Modified-Since", "Sun, 06 Nov 1994 08:49:36 GMT"}}, 304, "", {}},
        {"if-match tag", "/hundred.bin", {{"If-Match", "\"abc\""}}, 412, "", {{"Content-Length", "0"}}},
        {"if-match its tag", "/hundred.bin", {{"If-Match", "{tag}"}}, 200, h, {}},
        {"if-match *", "/hundred.bin", {{"If-Match", "*"}}, 200, h, {}},
        {"unmodified since earlier", "/hundred.bin", {{"If-Unmodified-Since", "Sat, 05 Nov 1994 08:49:37 GMT"}}, 412,
         "", {}},
        {"unmodified since equal", "/hundred.bin", {{"If-Unmodified-Since", hundredDate}}, 200, h, {}},
        // Ranges.
        {"one range", "/hundred.bin", {{"Range", "bytes=0-9"}}, 206, "0123456789",
         {{"Content-Range", "bytes 0-9/100"}, {"Content-Length", "10"}, {"Content-Type", "application/octet-stream"}}},
        {"open range", "/hundred.bin", {{"Range", "bytes=95-"}}, 206, "56789", {{"Content-Range", "bytes 95-99/100"}}},
        {"suffix range", "/hundred.bin", {{"Range", "bytes=-3"}}, 206, "789", {{"Content-Range", "bytes 97-99/100"}}},
        {"several ranges", "/hundred.bin", {{"Range", "bytes=0-1, 98-"}}, 206,
         "--{b}\r\nContent-Type: application/octet-stream\r\nContent-Range: bytes 0-1/100\r\n\r\n01\r\n"
         "--{b}\r\nContent-Type: application/octet-stream\r\nContent-Range: bytes 98-99/100\r\n\r\n89\r\n--{b}--\r\n",
         {{"Content-Range", absent}}},
        {"ranges longer than the file", "/hundred.bin", {{"Range", "bytes=0-99,0-99"}}, 200, h, {}},
        {"range beyond the end", "/hundred.bin", {{"Range", "bytes=500-600"}}, 416, "invalid range: failed to overlap\n",
         {{"Content-Range", "bytes */100"}, {"Content-Type", plain}, {"Cache-Control", absent}, {"Last-Modified", absent}}},
        {"range that cannot be parsed", "/hundred.bin", {{"Range", "bytes=9-0"}}, 416, "invalid range\n",
         {{"Content-Type", plain}, {"Cache-Control", absent}}},
        {"if-range date", "/hundred.bin", {{"Range", "bytes=0-9"}, {"If-Range", hundredDate}}, 206, "0123456789", {}},
        {"if-range other date", "/hundred.bin", {{"Range", "bytes=0-9"}, {"If-Range", "Mon, 07 Nov 1994 08:49:37 GMT"}},
         200, h, {}},
        {"if-range tag", "/hundred.bin", {{"Range", "bytes=0-9"}, {"If-Range", "\"abc\""}}, 200, h, {}},
        {"if-range its tag", "/hundred.bin", {{"Range", "bytes=0-9"}, {"If-Range", "{tag}"}}, 206, "0123456789", {}},
        {"conditions before range", "/hundred.bin", {{"Range", "bytes=0-9"}, {"If-None-Match", "*"}}, 304, "", {}},
        {"empty file", "/empty.txt", {}, 200, "", {{"Content-Length", "0"}, {"Content-Type", "text/plain; charset=utf-8"}}},
        {"empty file with range", "/empty.txt", {{"Range", "bytes=0-9"}}, 200, "", {{"Content-Range", absent}}},
        {"range on the fallback", "/nothing-here", {{"Range", "bytes=0-8"}}, 206, std::string(rootIndex).substr(0, 9),
         {{"Content-Type", html}}},
    };

    // "{tag}" stands for hundred.bin's entity tag.
    const std::string tag = request(service->port(), "GET", "/hundred.bin").header("ETag");
    ASSERT_FALSE(tag.empty());
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        HeaderList headers = c.headers;
        for (auto& field : headers) field.second = replaceAll(field.second, "{tag}", tag);
        const HttpReply r = request(service->port(), "GET", c.target, headers);
        EXPECT_EQ(r.status, c.status);
        std::string want = c.body;
        if (want.find("{b}") != std::string::npos) {
            const std::string type = r.header("Content-Type");
            const std::string prefix = "multipart/byteranges; boundary=";
            ASSERT_TRUE(type.starts_with(prefix)) << type;
            want = replaceAll(want, "{b}", type.substr(prefix.size()));
        }
        EXPECT_EQ(r.body, want);
        EXPECT_EQ(r.header("X-Content-Type-Options"), "nosniff");
        if (r.status != 304) {
            EXPECT_EQ(r.header("Content-Length"), std::to_string(r.body.size()));
        }
        for (const auto& [name, value] : c.want) EXPECT_EQ(headerOr(r, name), replaceAll(value, "{tag}", tag)) << name;
    }
}

TEST_F(StaticFiles, HeadHasTheHeadersOfGetAndNoBody) {
    const std::vector<std::pair<std::string, HeaderList>> requests = {
        {"/", {}},
        {"/assets/app-3f2a.js", {}},
        {"/client/route", {}},
        {"/hundred.bin", {{"Range", "bytes=0-9"}}},
        {"/hundred.bin", {{"Range", "bytes=0-1,5-6"}}},
        {"/hundred.bin", {{"Range", "bytes=500-"}}},
        {"/hundred.bin", {{"If-Modified-Since", hundredDate}}},
        {"/pipe", {}},
    };
    for (const auto& [target, headers] : requests) {
        SCOPED_TRACE(target);
        const HttpReply get = request(service->port(), "GET", target, headers);
        const HttpReply head = request(service->port(), "HEAD", target, headers);
        EXPECT_EQ(head.status, get.status);
        EXPECT_TRUE(head.body.empty());
        for (const char* name : {"Content-Type", "Content-Length", "Cache-Control", "Last-Modified", "Accept-Ranges",
                                 "Content-Range", "X-Content-Type-Options"}) {
            // The multipart boundary is fresh for every reply.
            if (std::string_view(name) == "Content-Type" && get.header(name).starts_with("multipart/")) {
                EXPECT_TRUE(head.header(name).starts_with("multipart/byteranges; boundary="));
                continue;
            }
            EXPECT_EQ(headerOr(head, name), headerOr(get, name)) << name;
        }
    }
}

TEST_F(StaticFiles, LargeFileArrivesWhole) {
    const HttpReply r = request(service->port(), "GET", "/assets/big.bin");
    ASSERT_EQ(r.status, 200);
    EXPECT_EQ(r.body.size(), bigContent().size());
    EXPECT_TRUE(r.body == bigContent());

    const HttpReply part = request(service->port(), "GET", "/assets/big.bin", {{"Range", "bytes=1000-1999,-50000"}});
    ASSERT_EQ(part.status, 206);
    EXPECT_NE(part.body.find(bigContent().substr(1000, 1000)), std::string::npos);
    EXPECT_NE(part.body.find(bigContent().substr(bigContent().size() - 50000)), std::string::npos);
}

TEST_F(StaticFiles, EditsShowOnTheNextRequest) {
    dist->write("changing.txt", "first");
    EXPECT_EQ(request(service->port(), "GET", "/changing.txt").body, "first");
    dist->write("changing.txt", "second, longer");
    EXPECT_EQ(request(service->port(), "GET", "/changing.txt").body, "second, longer");
    fs::remove(dist->path() / "changing.txt");
    EXPECT_EQ(request(service->port(), "GET", "/changing.txt").body, rootIndex);
}

// What the service keeps per path and file version (the open file, the
// head, a small file's bytes) never outlives the version: a file rewritten
// in place with its size and times kept, replaced, made where the fallback
// stood in, or removed, is served as it now is on the very next request.
TEST_F(StaticFiles, KeptRepliesFollowEveryChangeOnTheNextRequest) {
    const fs::path small = dist->path() / "kept/small.js";
    const fs::path large = dist->path() / "kept/large.bin";
    auto keepTimes = [](const fs::path& p) { setModTime(p, hundredTime); };
    auto body = [](const std::string& target) { return request(service->port(), "GET", target).body; };
    for (const auto& [path, size] : {std::pair{small, std::size_t{2000}}, std::pair{large, std::size_t{200'000}}}) {
        const std::string target = "/kept/" + path.filename().string();
        SCOPED_TRACE(target);
        std::string content(size, 'a');
        keepTimes(dist->write("kept/" + path.filename().string(), content));
        EXPECT_EQ(body(target), content);
        EXPECT_EQ(body(target), content);  // from what was kept
        const std::string oldTag = request(service->port(), "GET", target).header("ETag");

        content.assign(size, 'b');
        keepTimes(dist->write("kept/" + path.filename().string(), content));
        EXPECT_EQ(body(target), content) << "rewritten in place, size and times kept";
        const HttpReply revalidated = request(service->port(), "GET", target,
                                              {{"If-None-Match", oldTag}, {"If-Modified-Since", hundredDate}});
        EXPECT_EQ(revalidated.status, 200);
        EXPECT_EQ(revalidated.body, content);
        EXPECT_NE(revalidated.header("ETag"), oldTag);

        content.assign(size, 'c');
        dist->write("kept/next", content);
        keepTimes(dist->path() / "kept/next");
        fs::rename(dist->path() / "kept/next", path);
        EXPECT_EQ(body(target), content) << "replaced by a rename";

        fs::remove(path);
        EXPECT_EQ(body(target), rootIndex) << "removed: the fallback stands in";
        content.assign(size, 'd');
        keepTimes(dist->write("kept/" + path.filename().string(), content));
        EXPECT_EQ(body(target), content) << "made again where the fallback stood in";
    }

    // The fallback's own file, kept for every path it stands in for.
    EXPECT_EQ(body("/kept/nothing"), rootIndex);
    const std::string index = std::string(rootIndex).replace(16, 6, "PLAYER");
    dist->write("index.html", index);
    EXPECT_EQ(body("/kept/nothing"), index);
    dist->write("index.html", rootIndex);
    EXPECT_EQ(body("/kept/nothing"), rootIndex);
}

// However many spellings of a path are asked for, the file they lead to is
// kept open once.
TEST_F(StaticFiles, ManySpellingsOfOnePathKeepOneOpenFile) {
    // Descriptors of the service open on the file (its sockets aside).
    auto openOnTheFile = [] {
        std::size_t n = 0;
        for (const auto& entry : fs::directory_iterator("/proc/" + std::to_string(service->pid()) + "/fd")) {
            std::error_code ec;
            if (fs::read_symlink(entry.path(), ec).filename() == "app-3f2a.js") ++n;
        }
        return n;
    };
    for (int i = 1; i <= 50; ++i) {
        const std::string spelling = std::string(static_cast<std::size_t>(i), '/') + "assets/./app-3f2a.js";
        EXPECT_EQ(request(service->port(), "GET", spelling).body, "app();") << spelling;
    }
    EXPECT_EQ(openOnTheFile(), 1u);
}

// Clients that leave in the middle of a large file (a closed tab, a skipped
// download) must cost the service nothing but that connection.
TEST_F(StaticFiles, ClientLeavingMidFileLeavesTheServiceRunning) {
    dist->write("assets/huge.bin", std::string(16 << 20, 'x'));
    const std::string req = "GET /assets/huge.bin HTTP/1.1\r\nHost: localhost\r\n\r\n";
    for (int i = 0; i < 10; ++i) {
        const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
        ASSERT_GE(fd, 0);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_port = htons(static_cast<std::uint16_t>(service->port()));
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ASSERT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
        ASSERT_EQ(::send(fd, req.data(), req.size(), MSG_NOSIGNAL), static_cast<ssize_t>(req.size()));
        char buf[4096];
        ASSERT_GT(::recv(fd, buf, sizeof buf, 0), 0);
        ::close(fd);  // with unread data: the service's next write meets a reset
    }
    const HttpReply r = request(service->port(), "GET", "/");
    EXPECT_EQ(r.status, 200);
    EXPECT_EQ(r.body, rootIndex);
    fs::remove(dist->path() / "assets/huge.bin");
}

TEST(StaticFolder, MissingFolderGivesNotFoundForEveryPath) {
    TempDir tmp;
    Service svc({{"STATIC_DIR", (tmp.path() / "not-there").string()}});
    ASSERT_TRUE(svc.started()) << svc.log();
    for (const char* target : {"/", "/index.html", "/assets/app.js", "/library/album/42", "/a/../../etc/passwd"}) {
        SCOPED_TRACE(target);
        const HttpReply r = request(svc.port(), "GET", target);
        EXPECT_EQ(r.status, 404);
        EXPECT_EQ(r.body, notFound);
        EXPECT_EQ(r.header("Content-Type"), "application/json; charset=utf-8");
        EXPECT_EQ(r.header("Cache-Control"), "no-store");
    }
}

}  // namespace
}  // namespace melvo::testing
