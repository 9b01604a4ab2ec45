// Compressed static files against the running service: which coding each
// Accept-Encoding gets, precompressed copies and when they are passed over,
// files that change, ranges, HEAD, conditional requests and Vary. Every
// compressed body is decoded here with the libraries browsers use.
#include <brotli/decode.h>
#include <brotli/encode.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <zlib.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "support/http_client.hpp"
#include "support/service.hpp"

namespace melvo::testing {
namespace {

constexpr const char* absent = "<absent>";
constexpr const char* js = "text/javascript; charset=utf-8";
constexpr const char* accept = "Accept-Encoding";
constexpr std::int64_t appTime = 1'700'000'000;
constexpr const char* appDate = "Tue, 14 Nov 2023 22:13:20 GMT";

// Text that reads like a bundle and shrinks the way one does; `seed` makes
// files of equal length with other content.
std::string script(std::size_t size, unsigned seed = 1) {
    std::string s;
    for (unsigned i = 0; s.size() < size; ++i) {
        s += "function f" + std::to_string(i * seed % 997) + "(a,b){return a.map(x=>x.id+" + std::to_string(seed) +
             ")}\n";
    }
    s.resize(size);
    return s;
}

std::string noise(std::size_t size) {
    std::string s(size, '\0');
    std::uint32_t x = 2463534242u;
    for (auto& c : s) {
        x ^= x << 13;
        x ^= x >> 17;
        x ^= x << 5;
        c = static_cast<char>(x);
    }
    return s;
}

std::string brotliOf(const std::string& data) {
    std::size_t size = BrotliEncoderMaxCompressedSize(data.size());
    std::string out(size, '\0');
    EXPECT_TRUE(BrotliEncoderCompress(BROTLI_DEFAULT_QUALITY, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_TEXT, data.size(),
                                      reinterpret_cast<const std::uint8_t*>(data.data()), &size,
                                      reinterpret_cast<std::uint8_t*>(out.data())));
    out.resize(size);
    return out;
}

std::string gzipOf(const std::string& data) {
    z_stream z{};
    EXPECT_EQ(deflateInit2(&z, 9, Z_DEFLATED, 15 + 16, 8, Z_DEFAULT_STRATEGY), Z_OK);
    std::string out(deflateBound(&z, data.size()), '\0');
    z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
    z.avail_in = static_cast<uInt>(data.size());
    z.next_out = reinterpret_cast<Bytef*>(out.data());
    z.avail_out = static_cast<uInt>(out.size());
    EXPECT_EQ(deflate(&z, Z_FINISH), Z_STREAM_END);
    out.resize(z.total_out);
    deflateEnd(&z);
    return out;
}

// nullopt when the bytes are no complete stream of the coding.
std::optional<std::string> unbrotli(const std::string& data) {
    std::string out(8 << 20, '\0');
    std::size_t size = out.size();
    if (BrotliDecoderDecompress(data.size(), reinterpret_cast<const std::uint8_t*>(data.data()), &size,
                                reinterpret_cast<std::uint8_t*>(out.data())) != BROTLI_DECODER_RESULT_SUCCESS)
        return std::nullopt;
    out.resize(size);
    return out;
}

std::optional<std::string> gunzip(const std::string& data) {
    z_stream z{};
    if (inflateInit2(&z, 15 + 16) != Z_OK) return std::nullopt;  // gzip only, not zlib or raw deflate
    std::string out(8 << 20, '\0');
    z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
    z.avail_in = static_cast<uInt>(data.size());
    z.next_out = reinterpret_cast<Bytef*>(out.data());
    z.avail_out = static_cast<uInt>(out.size());
    const int code = inflate(&z, Z_FINISH);
    const bool whole = code == Z_STREAM_END && z.avail_in == 0;
    out.resize(z.total_out);
    inflateEnd(&z);
    if (!whole) return std::nullopt;
    return out;
}

// The body as the client reads it after undoing Content-Encoding; nullopt
// when it does not decode or the coding is unknown.
std::optional<std::string> decoded(const HttpReply& r) {
    if (!r.has("Content-Encoding")) return r.body;
    const std::string coding = r.header("Content-Encoding");
    if (coding == "br") return unbrotli(r.body);
    if (coding == "gzip") return gunzip(r.body);
    return std::nullopt;
}

std::string headerOr(const HttpReply& r, const std::string& name) { return r.has(name) ? r.header(name) : absent; }

void setModTime(const fs::path& p, std::int64_t seconds, long nanos = 0) {
    const timespec times[2] = {{seconds, nanos}, {seconds, nanos}};
    ASSERT_EQ(::utimensat(AT_FDCWD, p.c_str(), times, 0), 0);
}

class StaticCompression : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        root = std::make_unique<TempDir>();
        const TempDir& r = *root;
        r.write("dist/index.html", "<!doctype html>" + script(3000, 2));
        setModTime(r.write("dist/app.js", script(20000)), appTime);
        r.write("dist/small.js", script(1023));
        r.write("dist/at-threshold.css", script(1024, 3));
        r.write("dist/icon.svg", "<svg>" + script(4000, 4) + "</svg>");
        r.write("dist/manifest.webmanifest", "{\"x\":\"" + script(4000, 5) + "\"}");
        r.write("dist/logo.png", script(20000, 6));
        r.write("dist/noise.js", noise(20000));
        r.write("dist/big.js", script(2 << 20, 7));

        // Copies beside files, each holding other text than its file so
        // that the test sees which one was sent.
        r.write("dist/pre.js", script(8000, 8));
        r.write("dist/pre.js.br", brotliOf("from pre.js.br"));
        r.write("dist/pre.js.gz", gzipOf("from pre.js.gz"));
        r.write("dist/gz-only.js", script(8000, 9));
        r.write("dist/gz-only.js.gz", gzipOf("from gz-only.js.gz"));
        setModTime(r.write("dist/old.js", script(8000, 10)), appTime);
        setModTime(r.write("dist/old.js.br", brotliOf("from the older old.js.br")), appTime - 1);
        setModTime(r.write("dist/same-time.js", script(8000, 11)), appTime, 5);
        setModTime(r.write("dist/same-time.js.br", brotliOf("from same-time.js.br")), appTime, 5);
        // cp -r copies the copy first: it ends up microseconds older.
        setModTime(r.write("dist/copied-along.js", script(8000, 19)), appTime, 500'000'000);
        setModTime(r.write("dist/copied-along.js.br", brotliOf("from copied-along.js.br")), appTime, 499'967'000);
        r.write("dist/empty-copy.js", script(8000, 12));
        r.write("dist/empty-copy.js.br", "");
        r.write("dist/dir-copy.js", script(8000, 13));
        fs::create_directories(r.path() / "dist/dir-copy.js.br");
        r.write("dist/escape.js", script(8000, 14));
        r.write("outside/escape.js.br", brotliOf("SECRET from outside the folder"));
        fs::create_symlink(r.path() / "outside/escape.js.br", r.path() / "dist/escape.js.br");
        r.write("dist/via-dir.js", script(8000, 16));
        r.write("outside/lib.js.br", brotliOf("SECRET through a linked folder"));
        fs::create_symlink(r.path() / "outside", r.path() / "dist/linked");
        fs::create_symlink("linked/lib.js.br", r.path() / "dist/via-dir.js.br");
        r.write("dist/inner.js", script(8000, 17));
        r.write("dist/copies/inner.js.br", brotliOf("from a copy linked inside the folder"));
        fs::create_symlink("copies/inner.js.br", r.path() / "dist/inner.js.br");
        r.write("dist/self.js", script(8000, 18));
        fs::create_symlink("self.js", r.path() / "dist/self.js.br");

        service = std::make_unique<Service>(
            std::map<std::string, std::string>{{"STATIC_DIR", (r.path() / "dist").string()}});
        ASSERT_TRUE(service->started()) << service->log();
    }
    static void TearDownTestSuite() {
        service.reset();
        root.reset();
    }

    static std::string file(const std::string& name) {
        std::ifstream in(root->path() / "dist" / name, std::ios::binary);
        return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    }
    static HttpReply get(const std::string& target, const HeaderList& headers = {}) {
        return request(service->port(), "GET", target, headers);
    }

    static inline std::unique_ptr<TempDir> root;
    static inline std::unique_ptr<Service> service;
};

TEST_F(StaticCompression, EachAcceptEncodingGetsItsCoding) {
    struct Case {
        std::optional<std::string> header;
        std::string coding;  // Content-Encoding, or absent
    };
    const std::vector<Case> cases = {
        {"gzip, deflate, br", "br"},
        {"gzip, deflate, br, zstd", "br"},
        {"br", "br"},
        {"gzip", "gzip"},
        {"x-gzip", "gzip"},
        {"GZIP", "gzip"},
        {"br;q=0.5, gzip", "gzip"},
        {"gzip;q=0.5, br;q=0.5", "br"},
        {"gzip, br;q=0", "gzip"},
        {"*", "br"},
        {"br;q=0, *", "gzip"},
        {"*;q=0, gzip", "gzip"},
        {"deflate", absent},
        {"identity", absent},
        {"gzip;q=0, br;q=0", absent},
        {"", absent},
        {std::nullopt, absent},
    };
    const std::string want = file("app.js");
    const std::string tag = get("/app.js").header("ETag");
    ASSERT_EQ(tag.size(), 34u) << tag;
    const std::string stem = tag.substr(0, tag.size() - 1);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.header.value_or("(no header)"));
        HeaderList headers;
        if (c.header) headers.emplace_back(accept, *c.header);
        const HttpReply r = get("/app.js", headers);
        ASSERT_EQ(r.status, 200);
        EXPECT_EQ(headerOr(r, "Content-Encoding"), c.coding);
        EXPECT_EQ(r.header("Content-Length"), std::to_string(r.body.size()));
        EXPECT_EQ(decoded(r), want);
        // The same representation in every other respect.
        EXPECT_EQ(r.header("Content-Type"), js);
        EXPECT_EQ(r.header("Cache-Control"), "public, max-age=3600");
        EXPECT_EQ(r.header("Last-Modified"), appDate);
        EXPECT_EQ(r.header("Vary"), "Accept-Encoding");
        EXPECT_EQ(r.count("Vary"), 1);
        EXPECT_EQ(r.header("X-Content-Type-Options"), "nosniff");
        // Each form has a tag of its own, from the same content.
        EXPECT_EQ(r.header("ETag"), c.coding == absent ? tag : stem + "-" + c.coding + "\"");
        // Ranges are served of the file as it is only.
        EXPECT_EQ(headerOr(r, "Accept-Ranges"), c.coding == absent ? "bytes" : absent);
        if (c.coding != absent) {
            EXPECT_LT(r.body.size(), want.size() / 3);
        }
    }

    // Several Accept-Encoding fields count as one list.
    const HttpReply twoFields = get("/app.js", {{accept, "br;q=0"}, {accept, "gzip"}});
    EXPECT_EQ(headerOr(twoFields, "Content-Encoding"), "gzip");
    EXPECT_EQ(decoded(twoFields), want);
}

TEST_F(StaticCompression, WhatIsCompressedAndWhatCarriesVary) {
    struct Case {
        std::string target;
        std::string file;
        std::string coding;  // with "gzip, deflate, br"
        std::string vary;
    };
    const std::vector<Case> cases = {
        {"/index.html", "index.html", "br", "Accept-Encoding"},
        {"/library/album/42", "index.html", "br", "Accept-Encoding"},
        {"/icon.svg", "icon.svg", "br", "Accept-Encoding"},
        {"/manifest.webmanifest", "manifest.webmanifest", "br", "Accept-Encoding"},
        {"/at-threshold.css", "at-threshold.css", "br", "Accept-Encoding"},
        // Below 1 KiB the file goes out as it is, but the path still varies.
        {"/small.js", "small.js", absent, "Accept-Encoding"},
        // Already compressed formats are left alone and do not vary.
        {"/logo.png", "logo.png", absent, absent},
        // Text that does not shrink is sent as it is, also the second time.
        {"/noise.js", "noise.js", absent, "Accept-Encoding"},
        {"/noise.js", "noise.js", absent, "Accept-Encoding"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.target);
        const HttpReply r = get(c.target, {{accept, "gzip, deflate, br"}});
        ASSERT_EQ(r.status, 200);
        EXPECT_EQ(headerOr(r, "Content-Encoding"), c.coding);
        EXPECT_EQ(headerOr(r, "Vary"), c.vary);
        EXPECT_EQ(r.header("Content-Length"), std::to_string(r.body.size()));
        EXPECT_EQ(decoded(r), file(c.file));
    }
}

// The reply to a client that accepts no coding, byte for byte but the Date:
// the file's own headers, then Vary for a type that could be compressed.
TEST_F(StaticCompression, ClientsThatAskForNoCodingGetTheFileAsBefore) {
    const std::string script = file("app.js");
    const std::string png = file("logo.png");
    const std::string scriptReply =
        "HTTP/1.1 200 OK\r\nContent-Type: text/javascript; charset=utf-8\r\nCache-Control: public, max-age=3600\r\n"
        "X-Content-Type-Options: nosniff\r\nVary: Accept-Encoding\r\nLast-Modified: " +
        std::string(appDate) + "\r\nETag: " + get("/app.js").header("ETag") +
        "\r\nAccept-Ranges: bytes\r\nContent-Length: " + std::to_string(script.size()) +
        "\r\nConnection: close\r\n\r\n" + script;
    const std::string pngPrefix =
        "HTTP/1.1 200 OK\r\nContent-Type: image/png\r\nCache-Control: public, max-age=3600\r\n"
        "X-Content-Type-Options: nosniff\r\nLast-Modified: ";
    for (const std::string extra : {"", "Accept-Encoding: deflate\r\n", "Accept-Encoding: identity\r\n",
                                    "Accept-Encoding: gzip;q=0, br;q=0\r\n"}) {
        SCOPED_TRACE(extra);
        auto exchange = [&](const std::string& target) {
            std::string raw = rawExchange(
                service->port(), "GET " + target + " HTTP/1.1\r\nHost: localhost\r\n" + extra + "Connection: close\r\n\r\n");
            // The Date line is the one part that changes from one reply to the next.
            const auto date = raw.find("\r\nDate: ");
            if (date != std::string::npos) raw.erase(date, raw.find("\r\n", date + 2) - date);
            return raw;
        };
        EXPECT_TRUE(exchange("/app.js") == scriptReply);
        const std::string pngRaw = exchange("/logo.png");
        EXPECT_TRUE(pngRaw.starts_with(pngPrefix)) << pngRaw.substr(0, 300);
        EXPECT_TRUE(pngRaw.ends_with("\r\nETag: " + get("/logo.png").header("ETag") + "\r\nAccept-Ranges: bytes\r\nContent-Length: " + std::to_string(png.size()) +
                                     "\r\nConnection: close\r\n\r\n" + png));
    }
}

TEST_F(StaticCompression, PrecompressedCopiesStandInWhenTheyMay) {
    struct Case {
        std::string name;
        std::string target;
        std::string header;
        std::string coding;
        std::string body;  // decoded
    };
    const std::vector<Case> cases = {
        {"br copy", "/pre.js", "gzip, deflate, br", "br", "from pre.js.br"},
        {"gz copy", "/pre.js", "gzip", "gzip", "from pre.js.gz"},
        {"the client's favourite copy", "/pre.js", "br;q=0.5, gzip", "gzip", "from pre.js.gz"},
        {"a copy before compressing", "/gz-only.js", "gzip, br", "gzip", "from gz-only.js.gz"},
        {"no copy of the coding wanted", "/gz-only.js", "br", "br", file("gz-only.js")},
        {"copy as new as the file", "/same-time.js", "br", "br", "from same-time.js.br"},
        {"copy older within the file's second", "/copied-along.js", "br", "br", "from copied-along.js.br"},
        {"a copy linked inside the folder", "/inner.js", "br", "br", "from a copy linked inside the folder"},
        // Passed over: the file is compressed afresh instead.
        {"copy older than the file", "/old.js", "br", "br", file("old.js")},
        {"empty copy", "/empty-copy.js", "br", "br", file("empty-copy.js")},
        {"folder under the copy's name", "/dir-copy.js", "br", "br", file("dir-copy.js")},
        {"copy linked out of the folder", "/escape.js", "br", "br", file("escape.js")},
        {"copy reached through a linked folder", "/via-dir.js", "br", "br", file("via-dir.js")},
        {"copy that is a link to its file", "/self.js", "br", "br", file("self.js")},
        // A copy asked for by name is a file like any other.
        {"br copy by name", "/pre.js.br", "gzip, deflate, br", absent, file("pre.js.br")},
        {"gz copy by name", "/pre.js.gz", "gzip, deflate, br", absent, file("pre.js.gz")},
        {"no coding wanted", "/pre.js", "", absent, file("pre.js")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const HttpReply r = get(c.target, {{accept, c.header}});
        ASSERT_EQ(r.status, 200);
        EXPECT_EQ(headerOr(r, "Content-Encoding"), c.coding);
        EXPECT_EQ(r.header("Content-Length"), std::to_string(r.body.size()));
        EXPECT_EQ(decoded(r), c.body);
        EXPECT_EQ(r.body.find("SECRET"), std::string::npos);
    }
    const HttpReply byName = get("/pre.js.gz", {{accept, "gzip"}});
    EXPECT_NE(byName.header("Content-Type"), js);
    EXPECT_EQ(headerOr(byName, "Vary"), absent);
}

TEST_F(StaticCompression, AChangedFileIsCompressedAfresh) {
    struct Step {
        std::string change;
        std::function<void()> apply;
    };
    const fs::path path = root->path() / "dist/changing.js";
    std::string content = script(6000, 20);
    root->write("dist/changing.js", content);
    setModTime(path, appTime);
    const std::vector<Step> steps = {
        {"first version", [] {}},
        {"grown", [&] { root->write("dist/changing.js", content = script(7000, 21)); }},
        {"same size, rewritten in place with a new time",
         [&] {
             root->write("dist/changing.js", content = script(7000, 22));
             setModTime(path, appTime + 10);
         }},
        {"replaced by a rename", [&] {
             root->write("dist/changing.next", content = script(7000, 23));
             setModTime(root->path() / "dist/changing.next", appTime + 10);
             fs::rename(root->path() / "dist/changing.next", path);
         }},
    };
    for (const auto& step : steps) {
        SCOPED_TRACE(step.change);
        step.apply();
        for (const char* coding : {"br", "gzip"}) {
            const HttpReply r = get("/changing.js", {{accept, coding}});
            EXPECT_EQ(headerOr(r, "Content-Encoding"), coding);
            EXPECT_EQ(decoded(r), content);
        }
    }
}

// A new build copied over the old one keeping its times (cp -a, an image
// layer with fixed times): same names, sizes and modification times, new
// bytes. Whatever was kept of the old version, compressed bodies and tags,
// must not answer for the new one; a browser revalidating with the old tag
// gets the new file.
TEST_F(StaticCompression, ARedeployKeepingSizesAndTimesIsSeenAtOnce) {
    const fs::path path = root->path() / "dist/sw-redeploy.js";
    struct Step {
        std::string how;
        std::function<void(const std::string&)> put;
    };
    const std::vector<Step> steps = {
        {"rewritten in place", [&](const std::string& bytes) { root->write("dist/sw-redeploy.js", bytes); }},
        {"deleted and made again",
         [&](const std::string& bytes) {
             fs::remove(path);
             root->write("dist/sw-redeploy.js", bytes);
         }},
    };
    unsigned seed = 30;
    std::string content = script(6000, seed);
    root->write("dist/sw-redeploy.js", content);
    setModTime(path, appTime);
    const std::vector<std::string> codings = {"br", "gzip", ""};
    auto tagsNow = [&] {
        std::map<std::string, std::string> tags;
        for (const std::string& coding : codings) {
            const HttpReply r = get("/sw-redeploy.js", {{accept, coding}});
            EXPECT_EQ(r.status, 200);
            EXPECT_EQ(decoded(r), content) << coding;
            tags[coding] = r.header("ETag");
        }
        return tags;
    };
    std::map<std::string, std::string> before = tagsNow();
    for (const Step& step : steps) {
        SCOPED_TRACE(step.how);
        struct stat old {};
        ASSERT_EQ(::stat(path.c_str(), &old), 0);
        content = script(6000, ++seed);
        step.put(content);
        setModTime(path, appTime);
        struct stat now {};
        ASSERT_EQ(::stat(path.c_str(), &now), 0);
        ASSERT_EQ(now.st_size, old.st_size);
        ASSERT_EQ(now.st_mtim.tv_sec, old.st_mtim.tv_sec);

        const std::map<std::string, std::string> after = tagsNow();
        for (const std::string& coding : codings) {
            SCOPED_TRACE(coding);
            EXPECT_NE(after.at(coding), before.at(coding));
            // The old version's tag no longer holds, whatever the date says.
            const HttpReply stale = get("/sw-redeploy.js", {{accept, coding},
                                                            {"If-None-Match", before.at(coding)},
                                                            {"If-Modified-Since", appDate}});
            EXPECT_EQ(stale.status, 200);
            EXPECT_EQ(decoded(stale), content);
            const HttpReply current = get("/sw-redeploy.js", {{accept, coding}, {"If-None-Match", after.at(coding)}});
            EXPECT_EQ(current.status, 304);
            EXPECT_EQ(current.header("ETag"), after.at(coding));
        }
        before = after;
    }
}

// The same bytes are the same tag, wherever and whenever they were written;
// a copy given the tag of the file's brotli form is still this content.
TEST_F(StaticCompression, TagsComeFromTheContent) {
    root->write("dist/twin-a.js", script(5000, 40));
    root->write("dist/twin-b.js", script(5000, 40));
    setModTime(root->path() / "dist/twin-b.js", appTime - 1000);
    const HttpReply a = get("/twin-a.js");
    EXPECT_EQ(a.header("ETag"), get("/twin-b.js").header("ETag"));
    EXPECT_EQ(get("/twin-a.js", {{"If-None-Match", a.header("ETag")}}).status, 304);
    const HttpReply br = get("/twin-a.js", {{accept, "br"}});
    EXPECT_EQ(get("/twin-b.js", {{accept, "gzip"}, {"If-None-Match", br.header("ETag")}}).status, 304);
}

TEST_F(StaticCompression, RangesConditionsAndHead) {
    const std::string app = file("app.js");
    struct Case {
        std::string name;
        HeaderList headers;
        int status;
        std::string coding;
        std::string body;  // decoded
    };
    const std::vector<Case> cases = {
        {"range", {{accept, "br"}, {"Range", "bytes=0-99"}}, 206, absent, app.substr(0, 100)},
        {"range whose If-Range fails", {{accept, "br"}, {"Range", "bytes=0-99"}, {"If-Range", "\"tag\""}}, 200, absent,
         app},
        {"ranges longer than the file", {{accept, "gzip"}, {"Range", "bytes=0-,0-"}}, 200, absent, app},
        {"not modified", {{accept, "br"}, {"If-Modified-Since", appDate}}, 304, absent, ""},
        {"if-none-match *", {{accept, "gzip"}, {"If-None-Match", "*"}}, 304, absent, ""},
        {"modified since", {{accept, "br"}, {"If-Modified-Since", "Tue, 14 Nov 2023 22:13:19 GMT"}}, 200, "br", app},
        {"if-match fails", {{accept, "br"}, {"If-Match", "\"tag\""}}, 412, absent, ""},
        {"unmodified since", {{accept, "gzip"}, {"If-Unmodified-Since", appDate}}, 200, "gzip", app},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const HttpReply r = get("/app.js", c.headers);
        EXPECT_EQ(r.status, c.status);
        EXPECT_EQ(headerOr(r, "Content-Encoding"), c.coding);
        EXPECT_EQ(decoded(r), c.body);
        EXPECT_EQ(r.header("Vary"), "Accept-Encoding");
        EXPECT_EQ(r.header("Last-Modified"), appDate);
        EXPECT_EQ(r.header("Cache-Control"), "public, max-age=3600");

        // HEAD has the headers of its GET, the compressed length included.
        const HttpReply head = request(service->port(), "HEAD", "/app.js", c.headers);
        EXPECT_EQ(head.status, r.status);
        EXPECT_TRUE(head.body.empty());
        for (const char* name : {"Content-Encoding", "Content-Length", "Content-Type", "Vary", "Last-Modified",
                                 "Accept-Ranges", "Content-Range", "Cache-Control"}) {
            EXPECT_EQ(headerOr(head, name), headerOr(r, name)) << name;
        }
    }
}

// A HEAD before any GET compresses as the GET would, so the two agree.
TEST_F(StaticCompression, HeadFirstCompressesToo) {
    root->write("dist/head-first.js", script(9000, 30));
    const HttpReply head = request(service->port(), "HEAD", "/head-first.js", {{accept, "br"}});
    const HttpReply get = this->get("/head-first.js", {{accept, "br"}});
    EXPECT_EQ(headerOr(head, "Content-Encoding"), "br");
    EXPECT_EQ(head.header("Content-Length"), get.header("Content-Length"));
    EXPECT_EQ(decoded(get), file("head-first.js"));
}

// Many first requests at once: one compresses, the others get the file as it
// is meanwhile; every reply reads back as the file.
TEST_F(StaticCompression, ConcurrentFirstRequestsAllReadBackWhole) {
    const std::string want = file("big.js");
    std::vector<HttpReply> replies(8);
    std::vector<std::thread> clients;
    for (auto& reply : replies) {
        clients.emplace_back([&reply] { reply = request(service->port(), "GET", "/big.js", {{accept, "gzip"}}); });
    }
    for (auto& t : clients) t.join();
    int compressed = 0;
    for (const auto& r : replies) {
        ASSERT_EQ(r.status, 200);
        EXPECT_EQ(r.header("Content-Length"), std::to_string(r.body.size()));
        EXPECT_TRUE(decoded(r) == want);
        compressed += r.has("Content-Encoding") ? 1 : 0;
    }
    EXPECT_GE(compressed, 1);
    const HttpReply after = get("/big.js", {{accept, "gzip"}});
    EXPECT_EQ(headerOr(after, "Content-Encoding"), "gzip");
    EXPECT_TRUE(decoded(after) == want);
}

// The built-in settings page and its script modules go out compressed as
// the front-end's files do, and read back as the very same bytes.
TEST_F(StaticCompression, TheSettingsPageFilesToo) {
    for (const std::string target : {"/server-config", "/server-config/texts.js"}) {
        const HttpReply plain = get(target);
        ASSERT_EQ(plain.status, 200) << target;
        EXPECT_EQ(headerOr(plain, "Content-Encoding"), absent) << target;
        EXPECT_EQ(plain.header("Vary"), "Accept-Encoding") << target;
        EXPECT_GT(plain.body.size(), 5000u) << target;
        for (const auto& [accept, coding] : {std::pair<std::string, std::string>{"gzip, deflate, br", "br"},
                                             {"gzip", "gzip"},
                                             {"br;q=0, gzip", "gzip"},
                                             {"identity", absent}}) {
            const HttpReply r = get(target, {{"Accept-Encoding", accept}});
            EXPECT_EQ(r.status, 200) << target << " " << accept;
            EXPECT_EQ(headerOr(r, "Content-Encoding"), coding) << target << " " << accept;
            EXPECT_EQ(r.header("Vary"), "Accept-Encoding") << target << " " << accept;
            EXPECT_EQ(r.header("Cache-Control"), "no-store") << target << " " << accept;
            EXPECT_EQ(decoded(r), plain.body) << target << " " << accept;
            if (coding == "br") {
                EXPECT_LT(r.body.size() * 3, plain.body.size()) << target;
            }
        }
    }
}

}  // namespace
}  // namespace melvo::testing
