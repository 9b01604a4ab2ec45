#include "static/compressed_reply.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <array>
#include <cstdlib>
#include <utility>

#include "core/file_io.hpp"
#include "http/blocking.hpp"
#include "static/compression.hpp"
#include "static/compression_pool.hpp"
#include "static/precompressed.hpp"
#include "static/static_paths.hpp"

namespace melvo {

namespace {

constexpr std::string_view changedWhileReadText = "the file changed while it was read";

// The path with every link and "." or ".." resolved; nullopt when some part
// of it does not exist.
std::optional<std::string> resolvedPath(const std::string& path) {
    char* resolved = ::realpath(path.c_str(), nullptr);
    if (resolved == nullptr) return std::nullopt;
    std::string out(resolved);
    std::free(resolved);
    return out;
}

bool sameFile(const struct stat& a, const struct stat& b) { return a.st_dev == b.st_dev && a.st_ino == b.st_ino; }

std::size_t slotOf(ContentCoding coding) { return static_cast<std::size_t>(coding); }

// Reads the open file on a blocking thread and compresses it. The body is
// kept under the identity taken when the file was opened, so a file
// rewritten in place while it was read gives no body at all.
Result<std::string> readAndCompress(const WholeFile& whole, ContentCoding coding) {
    const int fd = whole.file->fd();
    Result<std::string> data = readOpenFile(fd, static_cast<std::size_t>(whole.st.st_size), whole.path);
    if (!data) return std::move(data).error();
    struct stat now {};
    if (::fstat(fd, &now) != 0 || !(fileVersion(now) == fileVersion(whole.st))) {
        return Error{std::string(changedWhileReadText)};
    }
    return compressAs(coding, *data);
}

}  // namespace

std::optional<PrecompressedCopy> openPrecompressed(std::string_view staticDir, const WholeFile& whole,
                                                   std::span<const ContentCoding> accepted) {
    std::array<PrecompressedCopy, 3> opened{};  // by coding
    std::optional<std::string> realDir;
    auto lookUp = [&](ContentCoding coding) -> std::optional<StatFacts> {
        const std::string path = precompressedPath(whole.path, coding);
        // One stat answers the common case, a file without copies, before
        // any link is resolved.
        struct stat st {};
        if (path.find('\0') != std::string::npos || ::stat(path.c_str(), &st) != 0) return std::nullopt;
        const std::optional<std::string> real = resolvedPath(path);
        if (!real) return std::nullopt;
        if (!realDir) realDir = resolvedPath(std::string(staticDir)).value_or("");
        if (realDir->empty() || !insideStaticDir(*realDir, *real)) return std::nullopt;

        // What is judged and sent is what this open gives; the resolved path
        // holds no link, so one put in its place meanwhile is refused.
        const int fd = ::open(real->c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY | O_NOFOLLOW);
        if (fd < 0) return std::nullopt;
        auto file = std::make_shared<http::OpenFile>(fd);
        if (::fstat(fd, &st) != 0) return std::nullopt;
        // A copy that is a link back to the file would send it as it is
        // under a coding it is not in.
        if (sameFile(st, whole.st)) return std::nullopt;
        opened[slotOf(coding)] = PrecompressedCopy{coding, std::move(file), static_cast<std::uint64_t>(st.st_size)};
        return statFacts(st);
    };
    const ContentCoding chosen = choosePrecompressed(accepted, statFacts(whole.st), lookUp);
    if (chosen == ContentCoding::identity) return std::nullopt;
    return std::move(opened[slotOf(chosen)]);
}

boost::asio::awaitable<ContentCoding> compressWholeFileReply(http::Response& reply, const WholeFile& whole,
                                                    std::span<const ContentCoding> accepted,
                                                    std::string_view staticDir, CompressedCache& cache) {
    if (accepted.empty()) co_return ContentCoding::identity;
    ContentCoding coding = ContentCoding::identity;

    if (std::optional<PrecompressedCopy> copy = openPrecompressed(staticDir, whole, accepted)) {
        coding = copy->coding;
        reply.file = std::move(copy->file);
        reply.pieces.clear();
        reply.pieces.push_back(http::FileRange{0, copy->size});
    } else {
        if (static_cast<std::uint64_t>(whole.st.st_size) > maxCompressOnRequest) co_return ContentCoding::identity;
        coding = accepted.front();
        CompressedCache::Lookup found = cache.lookupOrClaim(CompressedKey{fileVersion(whole.st), coding});
        std::shared_ptr<const std::string> body;
        if (found.kind == CompressedCache::Lookup::Kind::hit) {
            body = std::move(found.body);
        } else if (found.kind == CompressedCache::Lookup::Kind::claimed) {
            // With every place taken, or on failure, the claim lapses with
            // `found`, and the next request tries again.
            if (std::optional<WorkPlaces::Place> place = compressionPlaces().take()) {
                // By reference: g++ 12 destroys a coroutine argument's captured
                // strings twice, and `whole` outlives this await anyway.
                Result<std::string> compressed = co_await runBlockingOn(
                    compressionPool(), [&whole, coding] {
                        yieldToForegroundWork();
                        return readAndCompress(whole, coding);
                    });
                if (compressed) body = found.claim.store(std::move(*compressed));
            }
        }
        if (!body) co_return ContentCoding::identity;
        reply.body.clear();
        reply.sharedBody = std::move(body);
        reply.file.reset();
        reply.pieces.clear();
    }
    reply.headers.remove("Accept-Ranges");
    reply.headers.set("Content-Encoding", codingToken(coding));
    co_return coding;
}

}  // namespace melvo
