/*
 * Checks the conversion between seconds since 1970 and HTTP date text in both directions.
 * Formatting has one output form, while parsing accepts three and must refuse near misses. The
 * last test ties the two together by parsing what was formatted and expecting the same number
 * back.
 */
#include "http/http_dates.hpp"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

namespace melvo {
namespace {

constexpr std::int64_t nov1994 = 784111777;  // Sun, 06 Nov 1994 08:49:37 GMT

TEST(FormatHttpDate, ImfFixdate) {
    EXPECT_EQ(formatHttpDate(nov1994), "Sun, 06 Nov 1994 08:49:37 GMT");
    EXPECT_EQ(formatHttpDate(0), "Thu, 01 Jan 1970 00:00:00 GMT");
    // 2000 is divisible by 400 and so has a 29 February; the parser's table refuses the same day
    // in 1900.
    EXPECT_EQ(formatHttpDate(951782400), "Tue, 29 Feb 2000 00:00:00 GMT");
    EXPECT_EQ(formatHttpDate(-1), "Wed, 31 Dec 1969 23:59:59 GMT");
    EXPECT_EQ(formatHttpDate(253402300799), "Fri, 31 Dec 9999 23:59:59 GMT");
    EXPECT_EQ(formatHttpDate(253402300800), std::nullopt);  // year 10000 has no four-digit form
}

TEST(ParseHttpDate, ThreeFormsAndTheirFaults) {
    struct Case {
        std::string text;
        std::optional<std::int64_t> want;
    };
    // 16 November is ten days after the 6th, hence 10 * 86400 seconds. The two-digit years 94 and
    // 10 are read as 1994 and 2010. Second 60 counts on from 23:59:59, which is -1, and so gives
    // 0.
    const std::vector<Case> cases = {
        {"Sun, 06 Nov 1994 08:49:37 GMT", nov1994},
        {"Sunday, 06-Nov-94 08:49:37 GMT", nov1994},
        {"Sun Nov  6 08:49:37 1994", nov1994},
        {"Sun Nov 06 08:49:37 1994", nov1994},
        {"Wed Nov 16 08:49:37 1994", nov1994 + 10 * 86400},
        {"  Sun, 06 Nov 1994 08:49:37 GMT\t", nov1994},
        {"sun, 06 NOV 1994 08:49:37 gmt", nov1994},
        {"Thu, 01 Jan 1970 00:00:00 GMT", 0},
        {"Wed, 31 Dec 1969 23:59:60 GMT", 0},  // a leap second
        {"Tue, 29 Feb 2000 00:00:00 GMT", 951782400},
        {"Friday, 01-Jan-10 00:00:00 GMT", 1262304000},
        // The weekday is not checked against the date.
        {"Mon, 06 Nov 1994 08:49:37 GMT", nov1994},
        // Not dates:
        {"", std::nullopt},
        {"Sun, 06 Nov 1994 08:49:37", std::nullopt},
        {"Sun, 06 Nov 1994 08:49:37 UTC", std::nullopt},
        {"Sun, 06 Nov 1994 08:49:37 GMT+1", std::nullopt},
        {"Sun, 6 Nov 1994 08:49:37 GMT", std::nullopt},
        {"Sun, 06 Nov 94 08:49:37 GMT", std::nullopt},
        {"Sun, 06 Nvm 1994 08:49:37 GMT", std::nullopt},
        {"Sun, 31 Feb 1994 08:49:37 GMT", std::nullopt},
        {"Sun, 29 Feb 1900 08:49:37 GMT", std::nullopt},
        {"Sun, 00 Nov 1994 08:49:37 GMT", std::nullopt},
        {"Sun, 06 Nov 1994 24:00:00 GMT", std::nullopt},
        {"Sun, 06 Nov 1994 08:60:00 GMT", std::nullopt},
        {"Sun, 06 Nov 1994 8:49:37 GMT", std::nullopt},
        {"Sunday, 06 Nov 1994 08:49:37 GMT", std::nullopt},
        {"Sun, 06-Nov-94 08:49:37 GMT", std::nullopt},
        {"Sun Nov 6 08:49:37 1994", std::nullopt},
        {"1994-11-06T08:49:37Z", std::nullopt},
        {"784111777", std::nullopt},
        {"\"abc\"", std::nullopt},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(parseHttpDate(c.text), c.want) << "text: " << c.text;
    }
}

TEST(ParseHttpDate, ReadsWhatFormatWrites) {
    // The fixed seed makes every run try the same 5000 values, so a failure can be repeated.
    std::mt19937_64 rng(7);
    // The upper end is the last second that can be formatted; one more would give no text and fail
    // the first assertion in the loop.
    std::uniform_int_distribution<std::int64_t> any(-62135596800, 253402300799);
    for (int i = 0; i < 5000; ++i) {
        const std::int64_t t = any(rng);
        auto text = formatHttpDate(t);
        ASSERT_TRUE(text);
        ASSERT_EQ(parseHttpDate(*text), t) << *text;
    }
}

}  // namespace
}  // namespace melvo
