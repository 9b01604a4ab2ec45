#pragma once
// The content codings the service can send a file in, with their names on the
// wire (Content-Encoding) and on disk (the suffix of a precompressed sibling).
#include <string_view>

namespace melvo {

enum class ContentCoding { identity, gzip, brotli };

// The Content-Encoding token: "gzip" or "br"; empty for identity, which is
// sent without the header.
constexpr std::string_view codingToken(ContentCoding coding) {
    switch (coding) {
        case ContentCoding::gzip: return "gzip";
        case ContentCoding::brotli: return "br";
        case ContentCoding::identity: break;
    }
    return {};
}

// The suffix a build tool gives the precompressed copy of a file: ".gz" or
// ".br"; empty for identity.
constexpr std::string_view codingFileSuffix(ContentCoding coding) {
    switch (coding) {
        case ContentCoding::gzip: return ".gz";
        case ContentCoding::brotli: return ".br";
        case ContentCoding::identity: break;
    }
    return {};
}

}  // namespace melvo
