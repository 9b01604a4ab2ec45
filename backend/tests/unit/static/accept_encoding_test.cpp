#include "static/accept_encoding.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace melvo {
namespace {

using Codings = std::vector<ContentCoding>;
constexpr ContentCoding br = ContentCoding::brotli;
constexpr ContentCoding gz = ContentCoding::gzip;

std::string names(const Codings& codings) {
    std::string out;
    for (ContentCoding c : codings) out += std::string(codingToken(c)) + " ";
    return out.empty() ? "(none)" : out;
}

TEST(AcceptedCodings, ReadsTheHeader) {
    struct Case {
        std::string header;
        Codings accepted;
    };
    const std::vector<Case> cases = {
        // What browsers and tools send.
        {"gzip, deflate, br", {br, gz}},
        {"gzip, deflate, br, zstd", {br, gz}},
        {"gzip, deflate", {gz}},
        {"br", {br}},
        {"deflate", {}},
        {"identity", {}},
        {"", {}},
        {"   ", {}},
        // Tokens regardless of case, the old gzip alias, white space.
        {"BR, GZip", {br, gz}},
        {"x-gzip", {gz}},
        {" \tgzip\t ,  br ", {br, gz}},
        {"br ; q=0 , gzip", {gz}},
        {"br;Q=0, gzip", {gz}},
        {"br;q = 0, gzip", {gz}},
        {",,gzip,,", {gz}},
        {"gzip;", {gz}},
        {"brotli, gzipped, b r", {}},
        // The client's weights order the codings; a tie goes to br.
        {"gzip;q=1.0, br;q=0.5", {gz, br}},
        {"gzip;q=0.5, br;q=0.5", {br, gz}},
        {"br;q=0.001", {br}},
        {"gzip;q=1., br;q=1.000", {br, gz}},
        // Refusals.
        {"gzip, br;q=0", {gz}},
        {"br;q=0.000, gzip", {gz}},
        {"gzip;q=0, br;q=0", {}},
        // A coding named twice takes its lower weight, so a refusal stands.
        {"gzip, gzip;q=0", {}},
        {"gzip;q=0, gzip", {}},
        {"br;q=0.9, gzip;q=0.8, br;q=0.1", {gz, br}},
        // "*" stands for the codings not named.
        {"*", {br, gz}},
        {"*;q=0", {}},
        {"*;q=0, gzip", {gz}},
        {"br;q=0, *", {gz}},
        {"*;q=0.2, gzip;q=0.1", {br, gz}},
        {"identity;q=0, *;q=0", {}},
        // An element that cannot be read is skipped as if absent.
        {"br;q=2, gzip", {gz}},
        {"br;q=1.5, gzip", {gz}},
        {"br;q=1.001, gzip", {gz}},
        {"br;q=0.5000, gzip", {gz}},
        {"br;q=-1, gzip", {gz}},
        {"br;q=+1, gzip", {gz}},
        {"br;q=, gzip", {gz}},
        {"br;q, gzip", {gz}},
        {"br;q=.5, gzip", {gz}},
        {"br;q=0.5x, gzip", {gz}},
        {"br;q=\"0.5\", gzip", {gz}},
        {"br;q=0.5;q=0.7, gzip", {gz}},
        {"br;q=0, br;q=nonsense, gzip", {gz}},  // the skipped element does not undo the refusal
        {"*, br;q=nonsense", {br, gz}},         // and br is left to "*"
        {"\"gzip\", br", {br}},
        {"gzip/1, br", {br}},
        {";q=1, gzip", {gz}},
        {std::string("gzip\0, br", 9), {br}},
        {"g\xc3\xbczip, br", {br}},
        // Other parameters are ignored, quoted commas and semicolons included.
        {"gzip;level=9, br;foo=\"a,b;q=0\"", {br, gz}},
        {"br;foo=\"x\\\",q=0\", gzip", {br, gz}},
        {"gzip;x=\"unclosed, br", {gz}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(names(acceptedCodings(c.header)), names(c.accepted)) << "header: " << c.header;
    }
}

TEST(ChooseCoding, TheFavouriteOrIdentity) {
    struct Case {
        std::string header;
        ContentCoding chosen;
    };
    const std::vector<Case> cases = {
        {"gzip, deflate, br", br},
        {"gzip;q=1, br;q=0.8", gz},
        {"gzip", gz},
        {"", ContentCoding::identity},
        {"deflate, zstd", ContentCoding::identity},
        // Identity refused and nothing else on offer: the file goes out unchanged all the same.
        {"identity;q=0", ContentCoding::identity},
        {"identity;q=0, deflate", ContentCoding::identity},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(chooseCoding(c.header), c.chosen) << "header: " << c.header;
    }
}

TEST(IsCompressibleType, TextFormatsOnly) {
    struct Case {
        std::string contentType;
        bool compressible;
    };
    const std::vector<Case> cases = {
        // The types the static files go out with.
        {"text/css; charset=utf-8", true},
        {"text/html; charset=utf-8", true},
        {"text/javascript; charset=utf-8", true},
        {"application/json; charset=utf-8", true},
        {"image/svg+xml", true},
        {"application/manifest+json", true},
        {"image/x-icon", false},
        {"image/png", false},
        {"font/woff2", false},
        {"application/octet-stream", false},
        // Others a host registry may give.
        {"text/plain", true},
        {"text/markdown", true},
        {"application/javascript", true},
        {"application/x-javascript", true},
        {"application/ecmascript", true},
        {"application/ld+json", true},
        {"application/xml", true},
        {"application/xhtml+xml", true},
        {"application/rss+xml", true},
        {"application/wasm", true},
        {"image/jpeg", false},
        {"image/webp", false},
        {"audio/mpeg", false},
        {"audio/flac", false},
        {"video/mp4", false},
        {"font/woff", false},
        {"application/font-woff", false},
        {"application/zip", false},
        {"application/gzip", false},
        {"application/pdf", false},
        {"application/jsonp", false},
        {"application/wasm2", false},
        // Case, white space and parameters.
        {"Text/CSS", true},
        {"  application/JSON ;charset=UTF-8", true},
        {"IMAGE/SVG+XML", true},
        {"application/javascript;charset=utf-8", true},
        // Not a media type.
        {"", false},
        {"text", false},
        {"text/", false},
        {"/css", false},
        {"; charset=utf-8", false},
        {"*/*", false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(isCompressibleType(c.contentType), c.compressible) << "type: " << c.contentType;
    }
}

TEST(CodingsForWholeFile, OnlyCompressibleFilesOfSomeSizeWithoutRange) {
    struct Case {
        std::string name;
        std::string header;
        std::string contentType;
        std::uint64_t size;
        bool range;
        Codings codings;
    };
    const std::string js = "text/javascript; charset=utf-8";
    const std::vector<Case> cases = {
        {"browser, script", "gzip, deflate, br", js, 500 * 1024, false, {br, gz}},
        {"gzip only", "gzip", js, 500 * 1024, false, {gz}},
        {"the client's order", "br;q=0.5, gzip", js, 500 * 1024, false, {gz, br}},
        {"asks for neither", "deflate", js, 500 * 1024, false, {}},
        {"no header", "", js, 500 * 1024, false, {}},
        {"exactly the threshold", "br", js, minCompressSize, false, {br}},
        {"one byte below it", "br", js, minCompressSize - 1, false, {}},
        {"empty file", "br", js, 0, false, {}},
        {"a range", "gzip, br", js, 500 * 1024, true, {}},
        {"svg", "br", "image/svg+xml", 4096, false, {br}},
        {"manifest", "gzip", "application/manifest+json", 4096, false, {gz}},
        {"an image", "gzip, br", "image/png", 500 * 1024, false, {}},
        {"a gzip file by its own name", "gzip, br", "application/gzip", 500 * 1024, false, {}},
        {"unknown type", "gzip, br", "application/octet-stream", 500 * 1024, false, {}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(names(codingsForWholeFile(c.header, c.contentType, c.size, c.range)), names(c.codings)) << c.name;
    }
}

}  // namespace
}  // namespace melvo
