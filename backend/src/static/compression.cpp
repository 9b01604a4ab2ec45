#include "static/compression.hpp"

#include <brotli/encode.h>
#include <zlib.h>

#include <algorithm>
#include <climits>
#include <cstdint>

namespace melvo {

namespace {

constexpr std::string_view badQualityText = "brotli quality must lie in 0..11";
constexpr std::string_view brotliFailedText = "brotli compression failed";
constexpr std::string_view badLevelText = "gzip level must lie in -1..9";
constexpr std::string_view gzipFailedText = "gzip compression failed: ";
constexpr std::string_view identityText = "identity is no compression";

// windowBits 15 is deflate's largest window; adding 16 makes zlib write a
// gzip header and trailer instead of its own.
constexpr int gzipWindowBits = 15 + 16;
constexpr int memLevel = 8;  // zlib's default

// zlib counts in uInt, so a body larger than that goes in and comes out in
// steps.
constexpr std::size_t zlibStep = UINT_MAX;

Error gzipError(int code, const z_stream& stream) {
    std::string text(gzipFailedText);
    text += stream.msg != nullptr ? stream.msg : std::to_string(code);
    return Error{std::move(text)};
}

}  // namespace

Result<std::string> compressBrotli(std::string_view data, int quality) {
    if (quality < BROTLI_MIN_QUALITY || quality > BROTLI_MAX_QUALITY) return Error{std::string(badQualityText)};
    std::size_t size = BrotliEncoderMaxCompressedSize(data.size());
    if (size == 0) return Error{std::string(brotliFailedText)};  // the bound itself overflows
    std::string out(size, '\0');
    const BROTLI_BOOL done =
        BrotliEncoderCompress(quality, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_GENERIC, data.size(),
                              reinterpret_cast<const std::uint8_t*>(data.data()), &size,
                              reinterpret_cast<std::uint8_t*>(out.data()));
    if (!done) return Error{std::string(brotliFailedText)};
    out.resize(size);
    out.shrink_to_fit();
    return out;
}

Result<std::string> compressGzip(std::string_view data, int level) {
    if (level < Z_DEFAULT_COMPRESSION || level > Z_BEST_COMPRESSION) return Error{std::string(badLevelText)};
    z_stream stream{};
    int code = deflateInit2(&stream, level, Z_DEFLATED, gzipWindowBits, memLevel, Z_DEFAULT_STRATEGY);
    if (code != Z_OK) return gzipError(code, stream);

    std::string out;
    out.resize(deflateBound(&stream, static_cast<uLong>(std::min(data.size(), zlibStep))));
    std::size_t written = 0;
    std::size_t read = 0;
    do {
        if (stream.avail_in == 0 && read < data.size()) {
            const std::size_t step = std::min(data.size() - read, zlibStep);
            stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data() + read));
            stream.avail_in = static_cast<uInt>(step);
            read += step;
        }
        if (written == out.size()) out.resize(out.size() * 2);
        const std::size_t room = std::min(out.size() - written, zlibStep);
        stream.next_out = reinterpret_cast<Bytef*>(out.data() + written);
        stream.avail_out = static_cast<uInt>(room);
        code = deflate(&stream, read == data.size() ? Z_FINISH : Z_NO_FLUSH);
        written += room - stream.avail_out;
    } while (code == Z_OK || code == Z_BUF_ERROR);
    if (code != Z_STREAM_END) {
        Error error = gzipError(code, stream);
        deflateEnd(&stream);
        return error;
    }
    deflateEnd(&stream);
    out.resize(written);
    out.shrink_to_fit();
    return out;
}

Result<std::string> compressAs(ContentCoding coding, std::string_view data) {
    switch (coding) {
        case ContentCoding::brotli: return compressBrotli(data);
        case ContentCoding::gzip: return compressGzip(data);
        case ContentCoding::identity: break;
    }
    return Error{std::string(identityText)};
}

}  // namespace melvo
