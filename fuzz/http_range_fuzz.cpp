// Range headers against a file size. Input: one byte that is the size (0 to
// 127) or, with its high bit set, says that the next eight bytes are the size;
// the rest is the header. Every range served lies inside the file and all of
// them together never exceed it.
#include <cstring>

#include "core/text.hpp"
#include "fuzz_check.hpp"
#include "static/http_ranges.hpp"

using namespace melvo;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    std::uint64_t fileSize = data[0];
    std::size_t used = 1;
    if (data[0] & 0x80) {
        if (size < 9) return 0;
        std::memcpy(&fileSize, data + 1, sizeof fileSize);
        used = 9;
    }
    const std::string_view header = fuzz::asText(data + used, size - used);

    using Kind = RangeSelection::Kind;
    const RangeSelection sel = selectRanges(header, fileSize);
    if (sel.kind != Kind::partial) {
        FUZZ_CHECK(sel.ranges.empty());
        if (sel.kind == Kind::unsatisfiable) FUZZ_CHECK(fileSize > 0);
        return 0;
    }
    FUZZ_CHECK(!sel.ranges.empty());
    std::uint64_t total = 0;
    for (const ByteRange& r : sel.ranges) {
        FUZZ_CHECK(r.length > 0);
        FUZZ_CHECK(r.first < fileSize && r.length <= fileSize - r.first);
        total += r.length;
        FUZZ_CHECK(total <= fileSize);
    }
    const std::string_view trimmed = trimSpace(header);
    FUZZ_CHECK(trimmed.size() >= 6 && asciiIEquals(trimmed.substr(0, 6), "bytes="));
    return 0;
}
