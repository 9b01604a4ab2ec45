#pragma once
// The reply for one open file: Last-Modified, ETag, the conditional headers, Range
// and If-Range, as 200, 206 (one range or multipart/byteranges), 304, 412 or
// 416. The body is never read here: the reply carries the open file and the
// stretches of it to send.
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "http/message.hpp"

namespace melvo {

struct FileFacts {
    std::uint64_t size = 0;
    std::int64_t modSeconds = 0;  // Unix time of the last modification
    std::int64_t modNanos = 0;
    std::string_view etag;  // the file's strong tag with its quotes, sent as ETag; empty when it has none
};

// The modification time a reply announces in Last-Modified, in whole
// seconds: none for a zero time or the epoch, which mean "unknown" on many
// file systems.
std::optional<std::int64_t> lastModifiedSeconds(const FileFacts& facts);

// The Content-Range value of one range of a file of `size` bytes.
std::string contentRangeValue(std::uint64_t first, std::uint64_t length, std::uint64_t size);

// `reply` holds the headers set before serving (Content-Type, Cache-Control,
// X-Content-Type-Options); `contentType` is also named in each part of a
// multipart reply.
http::Response replyWithFile(const http::Headers& request, http::Response reply, std::shared_ptr<http::OpenFile> file,
                             const FileFacts& facts, std::string_view contentType);

}  // namespace melvo
