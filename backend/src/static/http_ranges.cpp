#include "static/http_ranges.hpp"

#include <limits>

#include "core/text.hpp"
#include "http/http_dates.hpp"

namespace melvo {

namespace {

constexpr std::uint64_t huge = std::numeric_limits<std::uint64_t>::max();

// A non-empty run of decimal digits; saturates at the largest 64-bit value.
std::optional<std::uint64_t> parseDigits(std::string_view s) {
    if (s.empty()) return std::nullopt;
    std::uint64_t v = 0;
    for (char c : s) {
        if (c < '0' || c > '9') return std::nullopt;
        const std::uint64_t d = static_cast<std::uint64_t>(c - '0');
        v = v > (huge - d) / 10 ? huge : v * 10 + d;
    }
    return v;
}

// One range ("first-last", "first-" or "-suffix"); nullopt when it cannot be parsed, a zero-length range when
// it is valid but does not overlap the file.
std::optional<ByteRange> parseOneRange(std::string_view rangeText, std::uint64_t size) {
    const auto dash = rangeText.find('-');
    if (dash == std::string_view::npos) return std::nullopt;
    const std::string_view firstText = rangeText.substr(0, dash);
    const std::string_view lastText = rangeText.substr(dash + 1);

    if (firstText.empty()) {  // "-N": the last N bytes
        auto suffix = parseDigits(lastText);
        if (!suffix) return std::nullopt;
        const std::uint64_t n = std::min(*suffix, size);
        return ByteRange{size - n, n};
    }
    auto first = parseDigits(firstText);
    if (!first) return std::nullopt;
    std::uint64_t last = huge;
    if (!lastText.empty()) {
        auto l = parseDigits(lastText);
        if (!l || *l < *first) return std::nullopt;
        last = *l;
    }
    if (*first >= size) return ByteRange{*first, 0};
    last = std::min(last, size - 1);
    return ByteRange{*first, last - *first + 1};
}

}  // namespace

RangeSelection selectRanges(std::string_view header, std::uint64_t size) {
    using Kind = RangeSelection::Kind;
    header = trimSpace(header);
    constexpr std::string_view unit = "bytes=";
    if (header.size() < unit.size() || !asciiIEquals(header.substr(0, unit.size()), unit)) return {Kind::invalid, {}};
    header.remove_prefix(unit.size());

    RangeSelection sel{Kind::partial, {}};
    bool anyRange = false;
    std::uint64_t total = 0;
    bool tooLong = false;
    while (true) {
        const auto comma = header.find(',');
        const std::string_view rangeText = trimSpace(header.substr(0, comma));
        // Empty list elements are allowed by the list syntax and mean nothing.
        if (!rangeText.empty()) {
            anyRange = true;
            auto range = parseOneRange(rangeText, size);
            if (!range) return {Kind::invalid, {}};
            if (range->length > 0) {
                sel.ranges.push_back(*range);
                if (!tooLong) {
                    total += range->length;  // both terms <= size < 2^63
                    tooLong = total > size;
                }
            }
        }
        if (comma == std::string_view::npos) break;
        header.remove_prefix(comma + 1);
    }
    if (!anyRange) return {Kind::invalid, {}};
    if (sel.ranges.empty()) return {size == 0 ? Kind::whole : Kind::unsatisfiable, {}};
    if (tooLong) return {Kind::whole, {}};
    return sel;
}

bool ifRangeHolds(std::string_view ifRange, std::string_view etag, std::optional<std::int64_t> modSeconds) {
    if (ifRange.starts_with('"') || ifRange.starts_with("W/")) return !etag.empty() && ifRange == etag;
    if (!modSeconds) return false;
    auto date = parseHttpDate(ifRange);
    return date && *date == *modSeconds;
}

}  // namespace melvo
