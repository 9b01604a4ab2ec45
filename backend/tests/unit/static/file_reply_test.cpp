#include "static/file_reply.hpp"

#include <gtest/gtest.h>

#include <string>
#include <variant>
#include <vector>

namespace melvo {
namespace {

constexpr std::int64_t mod = 784111777;
constexpr const char* lastModified = "Sun, 06 Nov 1994 08:49:37 GMT";
constexpr const char* textType = "text/javascript; charset=utf-8";

// 100 bytes: "0123456789" ten times, so any stretch shows where it came from.
std::string hundredBytes() {
    std::string s;
    for (int i = 0; i < 10; ++i) s += "0123456789";
    return s;
}

struct Served {
    http::Response reply;
    std::string body;  // what the connection would send for a GET
};

// Builds the reply as the handler does and lays the pieces over `content`.
Served serve(const std::string& content, std::vector<std::pair<std::string, std::string>> headers,
             FileFacts facts = {0, mod, 0, {}}) {
    facts.size = content.size();
    http::Headers request;
    for (const auto& [n, v] : headers) request.add(n, v);
    http::Response base;
    base.headers.set("Content-Type", textType);
    base.headers.set("Cache-Control", "public, max-age=3600");
    base.headers.set("X-Content-Type-Options", "nosniff");
    Served s{replyWithFile(request, std::move(base), std::make_shared<http::OpenFile>(-1), facts, textType), {}};
    if (!s.reply.file) {
        EXPECT_TRUE(s.reply.pieces.empty());
        s.body = s.reply.body;
        return s;
    }
    EXPECT_TRUE(s.reply.body.empty());
    for (const auto& piece : s.reply.pieces) {
        if (const auto* text = std::get_if<std::string>(&piece)) {
            s.body += *text;
        } else {
            const auto& r = std::get<http::FileRange>(piece);
            EXPECT_LE(r.offset + r.length, content.size());
            EXPECT_GT(r.length, 0u);
            s.body += content.substr(r.offset, r.length);
        }
    }
    EXPECT_EQ(s.reply.bodyLength(), s.body.size());
    return s;
}

std::string header(const http::Response& r, std::string_view name) {
    return std::string(r.headers.get(name).value_or("<absent>"));
}

TEST(ReplyWithFile, WholeFile) {
    const auto s = serve(hundredBytes(), {});
    EXPECT_EQ(s.reply.status, 200);
    EXPECT_EQ(s.body, hundredBytes());
    EXPECT_EQ(header(s.reply, "Last-Modified"), lastModified);
    EXPECT_EQ(header(s.reply, "Accept-Ranges"), "bytes");
    EXPECT_EQ(header(s.reply, "Content-Type"), textType);
    EXPECT_EQ(header(s.reply, "Cache-Control"), "public, max-age=3600");
    EXPECT_FALSE(s.reply.headers.has("ETag"));
    EXPECT_FALSE(s.reply.headers.has("Content-Range"));
}

TEST(ReplyWithFile, NoLastModifiedForEpochTime) {
    const auto s = serve(hundredBytes(), {{"If-Modified-Since", lastModified}}, {0, 0, 0, {}});
    EXPECT_EQ(s.reply.status, 200);
    EXPECT_FALSE(s.reply.headers.has("Last-Modified"));

    // Just after the epoch is a real time.
    const auto t = serve(hundredBytes(), {}, {0, 0, 1, {}});
    EXPECT_EQ(header(t.reply, "Last-Modified"), "Thu, 01 Jan 1970 00:00:00 GMT");
}

TEST(ReplyWithFile, NotModifiedKeepsCachingHeadersOnly) {
    // The file's time has a fraction of a second: the date in Last-Modified
    // still counts as current.
    const auto s = serve(hundredBytes(), {{"If-Modified-Since", lastModified}, {"Range", "bytes=0-9"}},
                         {0, mod, 999999999, {}});
    EXPECT_EQ(s.reply.status, 304);
    EXPECT_TRUE(s.body.empty());
    EXPECT_EQ(header(s.reply, "Last-Modified"), lastModified);
    EXPECT_EQ(header(s.reply, "Cache-Control"), "public, max-age=3600");
    EXPECT_EQ(header(s.reply, "X-Content-Type-Options"), "nosniff");
    EXPECT_FALSE(s.reply.headers.has("Content-Type"));
    EXPECT_FALSE(s.reply.headers.has("Content-Length"));
    EXPECT_FALSE(s.reply.headers.has("Content-Range"));
}

// The tag goes out with every reply of the file; a 304 names the form the
// client listed, so its cache updates the copy it holds.
TEST(ReplyWithFile, EntityTagOnEveryReplyAndTheListedFormOnA304) {
    const FileFacts tagged{0, mod, 0, "\"d\""};
    struct Case {
        const char* what;
        std::vector<std::pair<std::string, std::string>> headers;
        int status;
        const char* etag;
    };
    const std::vector<Case> cases = {
        {"plain", {}, 200, "\"d\""},
        {"range", {{"Range", "bytes=0-9"}}, 206, "\"d\""},
        {"range with its tag", {{"Range", "bytes=0-9"}, {"If-Range", "\"d\""}}, 206, "\"d\""},
        {"range with the brotli form's tag", {{"Range", "bytes=0-9"}, {"If-Range", "\"d-br\""}}, 200, "\"d\""},
        {"if-none-match itself", {{"If-None-Match", "\"d\""}}, 304, "\"d\""},
        {"if-none-match of the brotli form", {{"If-None-Match", "\"x\", W/\"d-br\""}}, 304, "\"d-br\""},
        {"if-none-match *", {{"If-None-Match", "*"}}, 304, "\"d\""},
        {"date only", {{"If-Modified-Since", lastModified}}, 304, "\"d\""},
        {"if-match another", {{"If-Match", "\"e\""}}, 412, "\"d\""},
    };
    for (const Case& c : cases) {
        const auto s = serve(hundredBytes(), c.headers, tagged);
        EXPECT_EQ(s.reply.status, c.status) << c.what;
        EXPECT_EQ(header(s.reply, "ETag"), c.etag) << c.what;
    }
}

TEST(ReplyWithFile, PreconditionFailedHasNoBody) {
    const auto s = serve(hundredBytes(), {{"If-Match", "\"x\""}, {"Range", "bytes=0-9"}});
    EXPECT_EQ(s.reply.status, 412);
    EXPECT_TRUE(s.body.empty());
    EXPECT_FALSE(s.reply.file);
}

TEST(ReplyWithFile, OneRange) {
    const auto s = serve(hundredBytes(), {{"Range", "bytes=5-14"}});
    EXPECT_EQ(s.reply.status, 206);
    EXPECT_EQ(header(s.reply, "Content-Range"), "bytes 5-14/100");
    EXPECT_EQ(header(s.reply, "Content-Type"), textType);
    EXPECT_EQ(header(s.reply, "Last-Modified"), lastModified);
    EXPECT_EQ(s.body, "5678901234");
}

TEST(ReplyWithFile, SeveralRangesAsMultipart) {
    const auto s = serve(hundredBytes(), {{"Range", "bytes=0-2,-3"}});
    ASSERT_EQ(s.reply.status, 206);
    const std::string type = header(s.reply, "Content-Type");
    const std::string prefix = "multipart/byteranges; boundary=";
    ASSERT_TRUE(type.starts_with(prefix)) << type;
    const std::string b = type.substr(prefix.size());
    EXPECT_GE(b.size(), 16u);
    EXPECT_FALSE(s.reply.headers.has("Content-Range"));
    const std::string want = "--" + b + "\r\nContent-Type: " + textType + "\r\nContent-Range: bytes 0-2/100\r\n\r\n012\r\n" +
                             "--" + b + "\r\nContent-Type: " + textType + "\r\nContent-Range: bytes 97-99/100\r\n\r\n789\r\n" +
                             "--" + b + "--\r\n";
    EXPECT_EQ(s.body, want);

    // A fresh boundary for every reply.
    const auto again = serve(hundredBytes(), {{"Range", "bytes=0-2,-3"}});
    EXPECT_NE(header(again.reply, "Content-Type"), type);
}

TEST(ReplyWithFile, RangesTooLongGiveTheWholeFile) {
    const auto s = serve(hundredBytes(), {{"Range", "bytes=0-99,0-99"}});
    EXPECT_EQ(s.reply.status, 200);
    EXPECT_EQ(s.body, hundredBytes());
}

TEST(ReplyWithFile, RangeErrorsArePlainText) {
    struct Case {
        std::string range;
        std::string contentRange;
    };
    for (const auto& c : std::vector<Case>{{"bytes=500-600", "bytes */100"}, {"bytes=9-0", "<absent>"}}) {
        const auto s = serve(hundredBytes(), {{"Range", c.range}});
        EXPECT_EQ(s.reply.status, 416) << c.range;
        EXPECT_EQ(header(s.reply, "Content-Type"), "text/plain; charset=utf-8");
        EXPECT_EQ(header(s.reply, "X-Content-Type-Options"), "nosniff");
        EXPECT_EQ(header(s.reply, "Content-Range"), c.contentRange) << c.range;
        EXPECT_FALSE(s.reply.headers.has("Cache-Control"));
        EXPECT_FALSE(s.reply.headers.has("Last-Modified"));
        EXPECT_FALSE(s.reply.headers.has("Accept-Ranges"));
        EXPECT_FALSE(s.reply.file);
        EXPECT_TRUE(s.body.starts_with("invalid range")) << s.body;
        EXPECT_TRUE(s.body.ends_with("\n"));
    }
}

TEST(ReplyWithFile, IfRangeDecidesWhetherRangeApplies) {
    struct Case {
        std::string ifRange;
        int status;
    };
    const std::vector<Case> cases = {
        {lastModified, 206},
        {"Sun, 06 Nov 1994 08:49:36 GMT", 200},
        {"\"3f2a\"", 200},
        {"garbage", 200},
    };
    for (const auto& c : cases) {
        const auto s = serve(hundredBytes(), {{"Range", "bytes=0-9"}, {"If-Range", c.ifRange}});
        EXPECT_EQ(s.reply.status, c.status) << c.ifRange;
        EXPECT_EQ(s.body.size(), c.status == 206 ? 10u : 100u) << c.ifRange;
    }
    // If-Range keeps away a bad Range too: the reply is the whole file.
    const auto s = serve(hundredBytes(), {{"Range", "bytes=x"}, {"If-Range", "\"tag\""}});
    EXPECT_EQ(s.reply.status, 200);
}

TEST(ReplyWithFile, EmptyFile) {
    for (const char* range : {"", "bytes=0-9", "bytes=-1"}) {
        const auto s = serve("", {{"Range", range}});
        EXPECT_EQ(s.reply.status, 200) << range;
        EXPECT_TRUE(s.body.empty());
        EXPECT_EQ(s.reply.bodyLength(), 0u);
        EXPECT_EQ(header(s.reply, "Accept-Ranges"), "bytes");
    }
    EXPECT_EQ(serve("", {{"Range", "bytes=z"}}).reply.status, 416);
}

}  // namespace
}  // namespace melvo
