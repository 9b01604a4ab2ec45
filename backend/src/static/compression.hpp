#pragma once
// Whole-body compression into the two codings browsers accept: brotli and
// gzip. Each call is independent and may run on any thread.
#include <string>
#include <string_view>

#include "core/result.hpp"
#include "static/content_coding.hpp"

namespace melvo {

// Quality 5 of 11 packs text close to the best levels at a fraction of their
// time; the result is cached, but the first request for a file waits for it.
inline constexpr int defaultBrotliQuality = 5;
inline constexpr int defaultGzipLevel = 6;

// A brotli stream (window of 4 MiB). An error for a quality outside 0..11 or
// when the encoder gives up (out of memory).
Result<std::string> compressBrotli(std::string_view data, int quality = defaultBrotliQuality);

// A gzip member (RFC 1952) without file name or time, so the same input always
// gives the same bytes. An error for a level outside -1..9 (-1 is zlib's
// default) or when zlib fails.
Result<std::string> compressGzip(std::string_view data, int level = defaultGzipLevel);

// The body in `coding` at its default setting; an error for identity.
Result<std::string> compressAs(ContentCoding coding, std::string_view data);

}  // namespace melvo
