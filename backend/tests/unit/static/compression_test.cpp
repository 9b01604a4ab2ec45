#include "static/compression.hpp"

#include <brotli/decode.h>
#include <gtest/gtest.h>
#include <zlib.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace melvo {
namespace {

// Decodes one whole gzip member; nullopt unless it is valid and complete.
std::optional<std::string> gunzip(std::string_view data) {
    z_stream stream{};
    if (inflateInit2(&stream, 15 + 16) != Z_OK) return std::nullopt;
    stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
    stream.avail_in = static_cast<uInt>(data.size());
    std::string out;
    int code = Z_OK;
    char chunk[16384];
    while (code == Z_OK) {
        stream.next_out = reinterpret_cast<Bytef*>(chunk);
        stream.avail_out = sizeof chunk;
        code = inflate(&stream, Z_NO_FLUSH);
        out.append(chunk, sizeof chunk - stream.avail_out);
    }
    const bool whole = code == Z_STREAM_END && stream.avail_in == 0;
    inflateEnd(&stream);
    return whole ? std::optional(out) : std::nullopt;
}

// Decodes a brotli stream expected to give `expectedSize` bytes; a few bytes
// of room beyond that show a stream that gives too much.
std::optional<std::string> unbrotli(std::string_view data, std::size_t expectedSize) {
    std::string out(expectedSize + 16, '\0');
    std::size_t size = out.size();
    if (BrotliDecoderDecompress(data.size(), reinterpret_cast<const std::uint8_t*>(data.data()), &size,
                                reinterpret_cast<std::uint8_t*>(out.data())) != BROTLI_DECODER_RESULT_SUCCESS) {
        return std::nullopt;
    }
    out.resize(size);
    return out;
}

std::optional<std::string> decode(ContentCoding coding, std::string_view data, std::size_t expectedSize) {
    return coding == ContentCoding::brotli ? unbrotli(data, expectedSize) : gunzip(data);
}

// Minified-looking script text: what the service compresses in practice.
std::string scriptText(std::size_t size) {
    std::string out;
    for (std::uint32_t i = 0; out.size() < size; ++i) {
        out += "function t" + std::to_string(i % 97) + "(e,n){return e.map(function(r){return r.id===n?{...r,v:" +
               std::to_string(i * 7919 % 10007) + "}:r})};var c" + std::to_string(i) + "=\"track-" +
               std::to_string(i * 31 % 503) + "\";";
    }
    out.resize(size);
    return out;
}

// Bytes that do not compress, from a fixed seed.
std::string noiseBytes(std::size_t size) {
    std::string out(size, '\0');
    std::uint64_t x = 0x9e3779b97f4a7c15ULL;
    for (char& c : out) {
        x ^= x << 13;
        x ^= x >> 7;
        x ^= x << 17;
        c = static_cast<char>(x >> 56);
    }
    return out;
}

std::string everyByte() {
    std::string out;
    for (int round = 0; round < 8; ++round) {
        for (int b = 0; b < 256; ++b) out += static_cast<char>(b);
    }
    return out;
}

TEST(Compression, RoundTripsAtEverySetting) {
    struct Setting {
        ContentCoding coding;
        int level;
    };
    const std::vector<Setting> settings = {
        {ContentCoding::brotli, 0}, {ContentCoding::brotli, 5}, {ContentCoding::brotli, 11},
        {ContentCoding::gzip, -1},  {ContentCoding::gzip, 0},   {ContentCoding::gzip, 1},
        {ContentCoding::gzip, 6},   {ContentCoding::gzip, 9},
    };
    const std::vector<std::string> inputs = {"", "a", scriptText(200'000), everyByte(), noiseBytes(300'000)};
    for (const Setting& s : settings) {
        for (const std::string& input : inputs) {
            const Result<std::string> packed = s.coding == ContentCoding::brotli ? compressBrotli(input, s.level)
                                                                                 : compressGzip(input, s.level);
            const std::string what = std::string(codingToken(s.coding)) + " level " + std::to_string(s.level) +
                                     ", " + std::to_string(input.size()) + " bytes";
            ASSERT_TRUE(packed.ok()) << what << ": " << packed.error().message();
            const std::optional<std::string> unpacked = decode(s.coding, *packed, input.size());
            ASSERT_TRUE(unpacked.has_value()) << what << " does not decode";
            EXPECT_TRUE(*unpacked == input) << what << " decodes to something else";
        }
    }
}

TEST(Compression, ShrinksScriptsAtTheDefaults) {
    const std::string script = scriptText(100'000);
    for (ContentCoding coding : {ContentCoding::brotli, ContentCoding::gzip}) {
        const Result<std::string> packed = compressAs(coding, script);
        ASSERT_TRUE(packed.ok()) << codingToken(coding);
        EXPECT_LT(packed->size(), script.size() / 4) << codingToken(coding);
        EXPECT_EQ(decode(coding, *packed, script.size()), script) << codingToken(coding);
    }
    EXPECT_FALSE(compressAs(ContentCoding::identity, script).ok());
}

TEST(Compression, GzipIsAPlainReproducibleMember) {
    const std::string script = scriptText(5000);
    const Result<std::string> first = compressGzip(script);
    const Result<std::string> second = compressGzip(script);
    ASSERT_TRUE(first.ok() && second.ok());
    EXPECT_EQ(*first, *second);
    ASSERT_GE(first->size(), 18u);
    EXPECT_EQ(static_cast<unsigned char>((*first)[0]), 0x1f);
    EXPECT_EQ(static_cast<unsigned char>((*first)[1]), 0x8b);
    EXPECT_EQ((*first)[2], 8);  // deflate
    EXPECT_EQ((*first)[3], 0);  // no name, comment or extra field
    EXPECT_EQ(first->substr(4, 4), std::string(4, '\0'));  // no time
}

TEST(Compression, RejectsSettingsOutOfRange) {
    for (int quality : {-1, 12, 100}) {
        const Result<std::string> packed = compressBrotli("text", quality);
        EXPECT_FALSE(packed.ok()) << "brotli quality " << quality;
    }
    for (int level : {-2, 10}) {
        const Result<std::string> packed = compressGzip("text", level);
        EXPECT_FALSE(packed.ok()) << "gzip level " << level;
    }
}

}  // namespace
}  // namespace melvo
