#include "static/file_reply.hpp"

#include <random>
#include <string>

#include "static/http_conditions.hpp"
#include "http/http_dates.hpp"
#include "static/http_ranges.hpp"

namespace melvo {

namespace {

constexpr std::string_view invalidRangeText = "invalid range";
constexpr std::string_view rangeNotSatisfiableText = "invalid range: failed to overlap";

// 30 hexadecimal digits; a fresh one per reply, so that no file can hold it
// by design.
std::string randomBoundary() {
    thread_local std::mt19937_64 rng{std::random_device{}()};
    static constexpr char hex[] = "0123456789abcdef";
    std::string b(30, '0');
    std::uint64_t bits = 0;
    for (std::size_t i = 0; i < b.size(); ++i) {
        if (i % 16 == 0) bits = rng();
        b[i] = hex[bits & 0xf];
        bits >>= 4;
    }
    return b;
}

std::string contentRange(const ByteRange& r, std::uint64_t size) { return contentRangeValue(r.first, r.length, size); }

}  // namespace

std::string contentRangeValue(std::uint64_t first, std::uint64_t length, std::uint64_t size) {
    return "bytes " + std::to_string(first) + "-" + std::to_string(first + length - 1) + "/" + std::to_string(size);
}

std::optional<std::int64_t> lastModifiedSeconds(const FileFacts& facts) {
    if (facts.modSeconds == 0 && facts.modNanos == 0) return std::nullopt;
    if (!formatHttpDate(facts.modSeconds)) return std::nullopt;
    return facts.modSeconds;
}

http::Response replyWithFile(const http::Headers& request, http::Response reply, std::shared_ptr<http::OpenFile> file,
                             const FileFacts& facts, std::string_view contentType) {
    // A file without a time has no modification date to offer or to compare with.
    const std::optional<std::int64_t> modSeconds = lastModifiedSeconds(facts);
    if (modSeconds) reply.headers.set("Last-Modified", *formatHttpDate(*modSeconds));

    if (!facts.etag.empty()) reply.headers.set("ETag", facts.etag);

    switch (checkPreconditions(request, Validators{modSeconds, facts.etag})) {
        case Precondition::preconditionFailed:
            reply.status = 412;
            return reply;
        case Precondition::notModified:
            reply.status = 304;
            if (!facts.etag.empty()) reply.headers.set("ETag", notModifiedTag(request, facts.etag));
            reply.headers.remove("Content-Type");
            reply.headers.remove("Content-Length");
            return reply;
        case Precondition::proceed:
            break;
    }

    RangeSelection selection;
    if (auto range = headerValue(request, "Range")) {
        auto ifRange = headerValue(request, "If-Range");
        if (!ifRange || ifRangeHolds(*ifRange, facts.etag, modSeconds)) selection = selectRanges(*range, facts.size);
    }

    using Kind = RangeSelection::Kind;
    if (selection.kind == Kind::invalid) return http::plainTextError(416, invalidRangeText);
    if (selection.kind == Kind::unsatisfiable) {
        auto error = http::plainTextError(416, rangeNotSatisfiableText);
        error.headers.set("Content-Range", "bytes */" + std::to_string(facts.size));
        return error;
    }

    reply.headers.set("Accept-Ranges", "bytes");
    if (selection.kind == Kind::whole) {
        reply.status = 200;
        if (facts.size > 0) {
            reply.file = std::move(file);
            reply.pieces.push_back(http::FileRange{0, facts.size});
        }
        return reply;
    }

    reply.status = 206;
    reply.file = std::move(file);
    if (selection.ranges.size() == 1) {
        const ByteRange& r = selection.ranges.front();
        reply.headers.set("Content-Range", contentRange(r, facts.size));
        reply.pieces.push_back(http::FileRange{r.first, r.length});
        return reply;
    }

    const std::string boundary = randomBoundary();
    reply.headers.set("Content-Type", "multipart/byteranges; boundary=" + boundary);
    std::string text;
    for (const ByteRange& r : selection.ranges) {
        text += "--" + boundary + "\r\n";
        text += "Content-Type: ";
        text += contentType;
        text += "\r\nContent-Range: " + contentRange(r, facts.size) + "\r\n\r\n";
        reply.pieces.emplace_back(std::move(text));
        reply.pieces.emplace_back(http::FileRange{r.first, r.length});
        text = "\r\n";
    }
    text += "--" + boundary + "--\r\n";
    reply.pieces.emplace_back(std::move(text));
    return reply;
}

}  // namespace melvo
