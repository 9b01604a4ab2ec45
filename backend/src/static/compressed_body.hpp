#pragma once
// A body the program holds in memory (a built-in page), compressed once in
// each coding browsers accept, and the form each request gets.
#include <string>
#include <string_view>

#include "http/message.hpp"

namespace melvo {

struct CompressedBody {
    std::string brotli;  // empty when compressing failed or did not pay
    std::string gzip;
};

// Every Accept-Encoding field of the request, joined as one list (the form
// acceptedCodings reads).
std::string acceptEncodingOf(const http::Headers& headers);

// Both codings at their best settings: the work is done once.
CompressedBody compressOnce(std::string_view body);

// Gives `reply` (a 200 whose whole body is the one compressed) the coding the
// request's Accept-Encoding prefers among those at hand, with Content-Encoding
// set; "Vary: Accept-Encoding" whenever the type is worth compressing.
void chooseCompressedBody(http::Response& reply, const CompressedBody& compressed, std::string_view acceptEncoding,
                          std::string_view contentType);

}  // namespace melvo
