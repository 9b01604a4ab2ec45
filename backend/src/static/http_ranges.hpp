#pragma once
// Byte ranges of a Range header ("bytes=0-9,20-,-5") against a file size, and
// the If-Range test that decides whether the Range still applies.
#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

namespace melvo {

struct ByteRange {
    std::uint64_t first = 0;
    std::uint64_t length = 0;  // > 0
};

struct RangeSelection {
    enum class Kind {
        whole,          // serve the whole file (no usable range, or the ranges add up to more than the file)
        partial,        // serve `ranges`, in the order asked for
        invalid,        // the header cannot be parsed
        unsatisfiable,  // every range lies beyond the end of a non-empty file
    };
    Kind kind = Kind::whole;
    std::vector<ByteRange> ranges;
};

// What a Range header asks of a file of `size` bytes. Ranges are clipped to
// the file, ranges beyond its end are left out, and numbers too large for 64
// bits count as "beyond any file".
RangeSelection selectRanges(std::string_view rangeHeader, std::uint64_t size);

// Whether an If-Range value lets the Range apply: the file's own strong tag
// (ranges are served of the file as it is, never of a compressed form) or a
// valid HTTP date equal to its modification time (whole seconds); nothing
// else, a weak tag included.
bool ifRangeHolds(std::string_view ifRange, std::string_view etag, std::optional<std::int64_t> modSeconds);

}  // namespace melvo
