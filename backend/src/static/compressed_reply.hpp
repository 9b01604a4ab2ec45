#pragma once
// The compressed form of a reply that carries a whole file: a precompressed
// copy beside the file when one may stand in (sent from the open copy, like
// any file), else the body kept in the cache, else the file compressed once
// on the compression pool and kept there for the next request.
#include <sys/stat.h>

#include <boost/asio/awaitable.hpp>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "http/message.hpp"
#include "static/compressed_cache.hpp"
#include "static/content_coding.hpp"

namespace melvo {

// Larger files are compressed only by a precompressed copy: compressing one
// here would hold the file and its compressed form in memory at once.
inline constexpr std::uint64_t maxCompressOnRequest = std::uint64_t{32} << 20;

// The file a 200 reply sends whole, as it was opened and found.
struct WholeFile {
    std::string path;
    std::shared_ptr<http::OpenFile> file;
    struct stat st {};
};

struct PrecompressedCopy {
    ContentCoding coding = ContentCoding::identity;
    std::shared_ptr<http::OpenFile> file;
    std::uint64_t size = 0;
};

// The copy ("name.br", "name.gz") of the first coding of `accepted` that may
// stand in for the file (see precompressedUsable), open. A copy counts only
// when it is a regular file inside the static folder once every link on its
// way is resolved: unlike the file itself, a copy is never taken from
// elsewhere.
std::optional<PrecompressedCopy> openPrecompressed(std::string_view staticDir, const WholeFile& whole,
                                                   std::span<const ContentCoding> accepted);

// Turns `reply`, the 200 that sends `whole` as it is, into the same reply in
// the best coding of `accepted` that can be had: Content-Encoding set,
// Accept-Ranges dropped (ranges are served of the file as it is only), every
// other header kept. Compressing is left to the first caller of each version
// of a file, on the compression pool; others meanwhile, a caller that finds
// every compression place taken, and every request for a file that does not
// shrink or is larger than maxCompressOnRequest, keep the reply as it was.
// Gives the coding the reply went out in (identity when it was kept).
boost::asio::awaitable<ContentCoding> compressWholeFileReply(http::Response& reply, const WholeFile& whole,
                                                    std::span<const ContentCoding> accepted,
                                                    std::string_view staticDir, CompressedCache& cache);

}  // namespace melvo
