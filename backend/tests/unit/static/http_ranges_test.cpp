#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "http/http_dates.hpp"
#include "static/http_ranges.hpp"

namespace melvo {
namespace {

using Kind = RangeSelection::Kind;
using Ranges = std::vector<std::pair<std::uint64_t, std::uint64_t>>;  // first, length

const char* kindName(Kind k) {
    switch (k) {
        case Kind::whole: return "whole";
        case Kind::partial: return "partial";
        case Kind::invalid: return "invalid";
        case Kind::unsatisfiable: return "unsatisfiable";
    }
    return "?";
}

TEST(SelectRanges, AgainstAFileOfHundredBytes) {
    struct Case {
        std::string header;
        Kind kind;
        Ranges ranges;
    };
    const std::vector<Case> cases = {
        {"bytes=0-9", Kind::partial, {{0, 10}}},
        {"bytes=0-0", Kind::partial, {{0, 1}}},
        {"bytes=99-99", Kind::partial, {{99, 1}}},
        {"bytes=90-", Kind::partial, {{90, 10}}},
        {"bytes=-10", Kind::partial, {{90, 10}}},
        {"bytes=-200", Kind::partial, {{0, 100}}},
        {"bytes=95-200", Kind::partial, {{95, 5}}},
        {"bytes=0-99999999999999999999999", Kind::partial, {{0, 100}}},
        {"bytes=-99999999999999999999999", Kind::partial, {{0, 100}}},
        {"bytes=0-9,20-29", Kind::partial, {{0, 10}, {20, 10}}},
        {"bytes=20-29,0-9", Kind::partial, {{20, 10}, {0, 10}}},  // kept in the order asked for
        {" bytes=0-9 ,\t20-29 ", Kind::partial, {{0, 10}, {20, 10}}},
        {"bytes=0-9,,20-29,", Kind::partial, {{0, 10}, {20, 10}}},
        {"Bytes=0-9", Kind::partial, {{0, 10}}},
        {"bytes=0-49,50-99", Kind::partial, {{0, 50}, {50, 50}}},
        {"bytes=500-600,0-9", Kind::partial, {{0, 10}}},  // the range beyond the end is left out
        // Ranges adding up to more than the file are ignored.
        {"bytes=0-99,0-99", Kind::whole, {}},
        {"bytes=0-50,50-99", Kind::whole, {}},
        {"bytes=-60,0-59", Kind::whole, {}},
        // Nothing overlaps the file.
        {"bytes=500-600", Kind::unsatisfiable, {}},
        {"bytes=100-", Kind::unsatisfiable, {}},
        {"bytes=100-100", Kind::unsatisfiable, {}},
        {"bytes=-0", Kind::unsatisfiable, {}},
        {"bytes=99999999999999999999999-", Kind::unsatisfiable, {}},
        {"bytes=200-300,400-", Kind::unsatisfiable, {}},
        // Cannot be parsed.
        {"", Kind::invalid, {}},
        {"bytes=", Kind::invalid, {}},
        {"bytes=,", Kind::invalid, {}},
        {"bytes", Kind::invalid, {}},
        {"bytes 0-9", Kind::invalid, {}},
        {"items=0-9", Kind::invalid, {}},
        {"bytes=9-0", Kind::invalid, {}},
        {"bytes=a-b", Kind::invalid, {}},
        {"bytes=0-9x", Kind::invalid, {}},
        {"bytes=1", Kind::invalid, {}},
        {"bytes=-", Kind::invalid, {}},
        {"bytes=--5", Kind::invalid, {}},
        {"bytes=+1-2", Kind::invalid, {}},
        {"bytes=0 - 9", Kind::invalid, {}},
        {"bytes=0-9,x", Kind::invalid, {}},
        {"bytes=500-600,9-0", Kind::invalid, {}},  // a bad range spoils the header even after an unsatisfiable one
    };
    for (const auto& c : cases) {
        const RangeSelection got = selectRanges(c.header, 100);
        EXPECT_EQ(got.kind, c.kind) << "header: " << c.header << " gave " << kindName(got.kind);
        Ranges ranges;
        for (const auto& r : got.ranges) ranges.emplace_back(r.first, r.length);
        if (c.kind == Kind::partial) {
            EXPECT_EQ(ranges, c.ranges) << "header: " << c.header;
        }
    }
}

TEST(SelectRanges, EmptyFileIgnoresRangesButNotBadSyntax) {
    EXPECT_EQ(selectRanges("bytes=0-9", 0).kind, Kind::whole);
    EXPECT_EQ(selectRanges("bytes=-5", 0).kind, Kind::whole);
    EXPECT_EQ(selectRanges("bytes=0-", 0).kind, Kind::whole);
    EXPECT_EQ(selectRanges("bytes=x", 0).kind, Kind::invalid);
}

TEST(IfRangeHolds, OnlyTheExactModificationDateOrTheFilesOwnStrongTag) {
    constexpr std::int64_t mod = 784111777;
    struct Case {
        std::string value;
        std::string etag;
        std::optional<std::int64_t> modSeconds;
        bool holds;
    };
    const std::vector<Case> cases = {
        {"Sun, 06 Nov 1994 08:49:37 GMT", "", mod, true},
        {"Sunday, 06-Nov-94 08:49:37 GMT", "", mod, true},
        {"Sun, 06 Nov 1994 08:49:36 GMT", "", mod, false},
        {"Sun, 06 Nov 1994 08:49:38 GMT", "", mod, false},
        {"\"3f2a\"", "", mod, false},
        {"\"3f2a\"", "\"3f2a\"", mod, true},
        {"\"3f2a\"", "\"3f2b\"", mod, false},
        {"\"3f2a-br\"", "\"3f2a\"", mod, false},
        {"W/\"3f2a\"", "\"3f2a\"", mod, false},
        {"not a date", "\"3f2a\"", mod, false},
        {"Sun, 06 Nov 1994 08:49:37 GMT", "", std::nullopt, false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(ifRangeHolds(c.value, c.etag, c.modSeconds), c.holds) << c.value << " against " << c.etag;
    }
}

}  // namespace
}  // namespace melvo
