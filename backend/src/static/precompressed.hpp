#pragma once
// Precompressed copies a build leaves next to a file ("app.js.br",
// "app.js.gz"): when one may stand in for the file. The caller looks the
// copies up; the rules here only judge what it found.
#include <sys/stat.h>

#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "static/content_coding.hpp"

namespace melvo {

// What the rules need from a metadata lookup (stat, links followed).
struct StatFacts {
    bool regular = false;
    std::uint64_t size = 0;
    std::int64_t modNanos = 0;  // modification time, nanoseconds since the Unix epoch
};

StatFacts statFacts(const struct stat& st);

// The copy's path: the file's path with ".br" or ".gz" added.
std::string precompressedPath(std::string_view filePath, ContentCoding coding);

// A copy stands in for the file when it is a regular file, not empty (no
// coding gives zero bytes, so an empty copy is one still being written) and
// not older than the file (an older copy was made from an earlier version),
// in whole seconds: a copy made at once with the file, or copied along with
// it (cp -r gives the copy a time a little before or after the file's), has
// a time within the same second.
bool precompressedUsable(const StatFacts& file, const StatFacts& copy);

// The first coding of `accepted` (best first, as acceptedCodings gives them)
// whose copy is usable, or identity when none is. `lookUp` gives the copy's
// metadata for a coding, or nullopt when there is none; it is asked only for
// accepted codings, in order, and no further than the first usable copy.
ContentCoding choosePrecompressed(std::span<const ContentCoding> accepted, const StatFacts& file,
                                  const std::function<std::optional<StatFacts>(ContentCoding)>& lookUp);

}  // namespace melvo
