// HTTP dates: any date that reads is written in the fixed form, which reads
// back to the same second; any time from year 1 to 9999 is written and read
// back; If-Range agrees with the reading.
#include <cstring>

#include "fuzz_check.hpp"
#include "http/http_dates.hpp"
#include "static/http_ranges.hpp"

using namespace melvo;

namespace {

constexpr std::int64_t earliestFormattable = -62135596800;  // 0001-01-01T00:00:00Z
constexpr std::int64_t latestFormattable = 253402300799;    // 9999-12-31T23:59:59Z
constexpr std::size_t imfFixdateLength = 29;                 // "Sun, 06 Nov 1994 08:49:37 GMT"

void checkWrittenReadsBack(std::int64_t t) {
    const auto written = formatHttpDate(t);
    if (t >= earliestFormattable && t <= latestFormattable) FUZZ_CHECK(written.has_value());
    if (!written) return;
    FUZZ_CHECK(written->size() == imfFixdateLength && written->ends_with(" GMT"));
    const auto read = parseHttpDate(*written);
    FUZZ_CHECK(read.has_value() && *read == t);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text = fuzz::asText(data, size);
    const auto parsed = parseHttpDate(text);
    if (parsed) checkWrittenReadsBack(*parsed);

    if (size >= sizeof(std::int64_t)) {
        std::int64_t t = 0;
        std::memcpy(&t, data, sizeof t);
        checkWrittenReadsBack(t);
        FUZZ_CHECK(ifRangeHolds(text, "", t) == (parsed && *parsed == t));
    }
    // A tag matches only itself, and without a time no date matches.
    constexpr std::string_view tag = "\"v1\"";
    FUZZ_CHECK(ifRangeHolds(text, tag, std::nullopt) == (text == tag));
    return 0;
}
