#pragma once
// What a client's Accept-Encoding lets us send, and which content types are
// worth compressing at all.
#include <cstdint>
#include <string_view>
#include <vector>

#include "static/content_coding.hpp"

namespace melvo {

// Files smaller than this go out as they are: the saving would not pay for the
// work and the extra headers.
inline constexpr std::uint64_t minCompressSize = 1024;

// The codings among br and gzip that the header accepts, the client's
// favourite first; never identity. Read as a list of `coding;q=weight`
// elements:
// - tokens are compared without regard to case; "x-gzip" counts as "gzip";
// - q=0 refuses a coding; "*" gives its weight to every coding not named;
// - a coding named more than once takes its lowest weight, so a refusal is
//   never outweighed;
// - an element whose coding is no token, or whose q is not a valid weight
//   (0 to 1 with at most three decimals), is skipped as if it were absent;
// - equal weights go to br first.
// An absent or empty header accepts neither: the file goes out unchanged.
// A request with several Accept-Encoding fields passes them joined by ", ".
std::vector<ContentCoding> acceptedCodings(std::string_view acceptEncoding);

// The first of acceptedCodings, or identity when there is none. Identity is
// also the answer when the header refuses identity itself: sending the file
// unchanged is always understood.
ContentCoding chooseCoding(std::string_view acceptEncoding);

// True for content types that shrink under compression: text/*, JavaScript,
// JSON and XML (with their "+json" and "+xml" kinds, so SVG and the web app
// manifest too) and WebAssembly. Images, audio, video and fonts are already
// compressed. Parameters such as "; charset=utf-8" are ignored, and so is case.
bool isCompressibleType(std::string_view contentType);

// The codings to try for a reply carrying the whole file, best first: the
// accepted ones when the type is compressible, the file holds at least
// minCompressSize bytes and the request names no Range (ranges are always
// taken from the file as it is, whatever the client accepts). Empty: the file
// goes out unchanged.
std::vector<ContentCoding> codingsForWholeFile(std::string_view acceptEncoding, std::string_view contentType,
                                               std::uint64_t fileSize, bool rangeRequested);

}  // namespace melvo
