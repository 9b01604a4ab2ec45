/*
 * Compresses an in-memory body ahead of time and later swaps the form that suits a request into
 * its reply. compressOnce does the slow work; chooseCompressedBody then takes its result together
 * with the header text from acceptEncodingOf.
 */
#include "static/compressed_body.hpp"

#include "core/text.hpp"
#include "static/accept_encoding.hpp"
#include "static/compression.hpp"

namespace melvo {

namespace {

constexpr int bestBrotliQuality = 11;
constexpr int bestGzipLevel = 9;

// The compressed form, unless it failed or is no smaller.
std::string smallerOrNothing(Result<std::string> compressed, std::size_t originalSize) {
    // An empty original also ends here, as no size is below zero.
    if (!compressed || compressed->size() >= originalSize) return {};
    return std::move(*compressed);
}

}  // namespace

std::string acceptEncodingOf(const http::Headers& headers) {
    std::string joined;
    for (const auto& field : headers.fields()) {
        if (!asciiIEquals(field.name, "Accept-Encoding")) continue;
        if (!joined.empty()) joined += ", ";
        joined += field.value;
    }
    return joined;
}

CompressedBody compressOnce(std::string_view body) {
    return {smallerOrNothing(compressBrotli(body, bestBrotliQuality), body.size()),
            smallerOrNothing(compressGzip(body, bestGzipLevel), body.size())};
}

void chooseCompressedBody(http::Response& reply, const CompressedBody& compressed, std::string_view acceptEncoding,
                          std::string_view contentType) {
    if (!isCompressibleType(contentType)) return;
    // Set even if the body then goes out unchanged, so that a shared cache does not hand one
    // client's form to another.
    reply.headers.set("Vary", "Accept-Encoding");
    for (ContentCoding coding : codingsForWholeFile(acceptEncoding, contentType, reply.body.size(), false)) {
        const std::string& body = coding == ContentCoding::brotli ? compressed.brotli : compressed.gzip;
        // Moves on to the next accepted coding; when none is left, the reply keeps its original
        // body and gets no Content-Encoding.
        if (body.empty()) continue;
        reply.body = body;
        reply.headers.set("Content-Encoding", codingToken(coding));
        return;
    }
}

}  // namespace melvo
