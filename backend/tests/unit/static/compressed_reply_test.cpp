#include "static/compressed_reply.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <boost/asio/io_context.hpp>
#include <string>

#include "static/compression.hpp"
#include "static/compression_pool.hpp"
#include "support/run_awaitable.hpp"
#include "support/service.hpp"

namespace melvo {
namespace {

namespace fs = std::filesystem;
using testing::TempDir;

WholeFile openWhole(const fs::path& path) {
    WholeFile whole;
    whole.path = path.string();
    const int fd = ::open(whole.path.c_str(), O_RDONLY | O_CLOEXEC);
    EXPECT_GE(fd, 0);
    whole.file = std::make_shared<http::OpenFile>(fd);
    EXPECT_EQ(::fstat(fd, &whole.st), 0);
    return whole;
}

// The 200 that sends the file as it is, as the handler hands it over.
http::Response wholeFileReply(const WholeFile& whole) {
    http::Response reply;
    reply.headers.set("Content-Type", "text/javascript; charset=utf-8");
    reply.headers.set("Accept-Ranges", "bytes");
    reply.file = whole.file;
    reply.pieces.push_back(http::FileRange{0, static_cast<std::uint64_t>(whole.st.st_size)});
    return reply;
}

class CompressedReply : public ::testing::Test {
protected:
    // Compresses as the handler does; true when the reply came out compressed.
    bool compress(http::Response& reply, const WholeFile& whole, ContentCoding coding) {
        const ContentCoding accepted[] = {coding};
        return testing::runAwaitable(
                   loop(), [&]() -> boost::asio::awaitable<bool> {
                       co_await compressWholeFileReply(reply, whole, accepted, dir, cache);
                       co_return reply.headers.has("Content-Encoding");
                   }())
            .value_or(false);
    }

    TempDir tmp;
    std::string dir = tmp.path().string();
    CompressedCache cache;

    // The compression pool's thread may still let go of its copy of the loop's
    // executor after the awaited work resumed here, so the loop outlives every
    // test (and the pool, which was made after it).
    static boost::asio::io_context& loop() {
        static boost::asio::io_context ioc;
        return ioc;
    }
    const std::string text = std::string(4000, 'a') + std::string(4000, 'b');
};

TEST_F(CompressedReply, TheBodyReplacesTheFileAndIsKeptUnderItsVersion) {
    const WholeFile whole = openWhole(tmp.write("app.js", text));
    http::Response reply = wholeFileReply(whole);
    ASSERT_TRUE(compress(reply, whole, ContentCoding::gzip));
    EXPECT_EQ(reply.headers.get("Content-Encoding").value_or(""), "gzip");
    EXPECT_FALSE(reply.headers.has("Accept-Ranges"));
    EXPECT_EQ(reply.headers.get("Content-Type").value_or(""), "text/javascript; charset=utf-8");
    EXPECT_FALSE(reply.file);
    EXPECT_TRUE(reply.pieces.empty());
    EXPECT_EQ(reply.bodyText(), *compressGzip(text));

    // The next request for the same version takes the kept body, the very
    // same copy: a reply holds no body of its own.
    EXPECT_EQ(cache.lookupOrClaim({fileVersion(whole.st), ContentCoding::gzip}).kind,
              CompressedCache::Lookup::Kind::hit);
    http::Response second = wholeFileReply(whole);
    ASSERT_TRUE(compress(second, whole, ContentCoding::gzip));
    EXPECT_EQ(second.sharedBody.get(), reply.sharedBody.get());
    EXPECT_TRUE(second.body.empty());
    EXPECT_EQ(second.bodyLength(), reply.sharedBody->size());
}

// With every compression place taken the file goes as it is at once, and the
// claim lapses for the next request.
TEST_F(CompressedReply, NoPlaceToCompressSendsTheFileAsItIs) {
    const WholeFile whole = openWhole(tmp.write("app.js", text));
    {
        std::vector<WorkPlaces::Place> taken;
        while (auto place = compressionPlaces().take()) taken.push_back(std::move(*place));
        EXPECT_EQ(taken.size(), 2 * compressionThreads());
        http::Response reply = wholeFileReply(whole);
        EXPECT_FALSE(compress(reply, whole, ContentCoding::gzip));
        EXPECT_TRUE(reply.file);
    }
    http::Response reply = wholeFileReply(whole);
    EXPECT_TRUE(compress(reply, whole, ContentCoding::gzip));
}

// A file rewritten in place between its open and its read would give a body
// of the new content kept under the old version: none is kept, the reply
// stays the file as it is, and the next request compresses again.
TEST_F(CompressedReply, AFileChangedBeforeItIsReadIsNotKept) {
    const fs::path path = tmp.write("app.js", text);
    const WholeFile stale = openWhole(path);
    {
        const int fd = ::open(path.c_str(), O_WRONLY | O_CLOEXEC);
        ASSERT_GE(fd, 0);
        ASSERT_EQ(::pwrite(fd, "changed", 7, 0), 7);
        const timespec later[2] = {{stale.st.st_mtim.tv_sec + 5, 0}, {stale.st.st_mtim.tv_sec + 5, 0}};
        ASSERT_EQ(::futimens(fd, later), 0);
        ::close(fd);
    }
    http::Response reply = wholeFileReply(stale);
    EXPECT_FALSE(compress(reply, stale, ContentCoding::brotli));
    EXPECT_EQ(reply.file, stale.file);
    EXPECT_EQ(reply.headers.get("Accept-Ranges").value_or(""), "bytes");
    EXPECT_EQ(cache.entries(), 0u);
    EXPECT_EQ(cache.lookupOrClaim({fileVersion(stale.st), ContentCoding::brotli}).kind,
              CompressedCache::Lookup::Kind::claimed);

    const WholeFile fresh = openWhole(path);
    http::Response again = wholeFileReply(fresh);
    EXPECT_TRUE(compress(again, fresh, ContentCoding::brotli));
}

}  // namespace
}  // namespace melvo
