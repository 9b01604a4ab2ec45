#include "static/http_conditions.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace melvo {
namespace {

constexpr std::int64_t mod = 784111777;
constexpr const char* atMod = "Sun, 06 Nov 1994 08:49:37 GMT";
constexpr const char* before = "Sun, 06 Nov 1994 08:49:36 GMT";
constexpr const char* after = "Mon, 07 Nov 1994 08:49:37 GMT";

const char* name(Precondition p) {
    switch (p) {
        case Precondition::proceed: return "proceed";
        case Precondition::notModified: return "304";
        case Precondition::preconditionFailed: return "412";
    }
    return "?";
}

TEST(CheckPreconditions, HeadersInTheirOrder) {
    using H = std::vector<std::pair<std::string, std::string>>;
    struct Case {
        const char* what;
        H headers;
        std::optional<std::int64_t> modSeconds;
        Precondition want;
    };
    const auto go = Precondition::proceed;
    const auto p304 = Precondition::notModified;
    const auto p412 = Precondition::preconditionFailed;
    const std::vector<Case> cases = {
        {"no conditions", {}, mod, go},
        {"If-Match *", {{"If-Match", "*"}}, mod, go},
        {"If-Match with a tag", {{"If-Match", "\"a\""}}, mod, p412},
        {"If-Match list holding *", {{"If-Match", "\"a\", *"}}, mod, p412},
        {"If-Match empty counts as absent", {{"If-Match", ""}}, mod, go},
        {"If-Unmodified-Since earlier", {{"If-Unmodified-Since", before}}, mod, p412},
        {"If-Unmodified-Since equal", {{"If-Unmodified-Since", atMod}}, mod, go},
        {"If-Unmodified-Since later", {{"If-Unmodified-Since", after}}, mod, go},
        {"If-Unmodified-Since not a date", {{"If-Unmodified-Since", "yesterday"}}, mod, go},
        {"If-Match * skips If-Unmodified-Since", {{"If-Match", "*"}, {"If-Unmodified-Since", before}}, mod, go},
        {"If-None-Match *", {{"If-None-Match", "*"}}, mod, p304},
        {"If-None-Match tags never match", {{"If-None-Match", "\"a\", W/\"b\""}}, mod, go},
        {"If-None-Match tags skip If-Modified-Since",
         {{"If-None-Match", "\"a\""}, {"If-Modified-Since", after}},
         mod,
         go},
        {"If-Modified-Since equal", {{"If-Modified-Since", atMod}}, mod, p304},
        {"If-Modified-Since later", {{"If-Modified-Since", after}}, mod, p304},
        {"If-Modified-Since earlier", {{"If-Modified-Since", before}}, mod, go},
        {"If-Modified-Since not a date", {{"If-Modified-Since", "soon"}}, mod, go},
        {"412 comes before 304", {{"If-Match", "\"a\""}, {"If-None-Match", "*"}}, mod, p412},
        {"If-Unmodified-Since before If-Modified-Since",
         {{"If-Unmodified-Since", before}, {"If-Modified-Since", after}},
         mod,
         p412},
        // A file without a modification time: dates mean nothing, tags still do.
        {"no time: If-Modified-Since", {{"If-Modified-Since", after}}, std::nullopt, go},
        {"no time: If-Unmodified-Since", {{"If-Unmodified-Since", before}}, std::nullopt, go},
        {"no time: If-None-Match *", {{"If-None-Match", "*"}}, std::nullopt, p304},
        {"no time: If-Match tag", {{"If-Match", "\"a\""}}, std::nullopt, p412},
    };
    for (const auto& c : cases) {
        http::Headers h;
        for (const auto& [n, v] : c.headers) h.add(n, v);
        const Precondition got = checkPreconditions(h, Validators{c.modSeconds, {}});
        EXPECT_EQ(got, c.want) << c.what << ": got " << name(got);
    }
}

// With a tag on the file: any form of this content matches; the tags decide
// before the dates, whatever the dates say.
TEST(CheckPreconditions, EntityTagsOfTheFileAndItsForms) {
    using H = std::vector<std::pair<std::string, std::string>>;
    struct Case {
        const char* what;
        H headers;
        Precondition want;
    };
    const auto go = Precondition::proceed;
    const auto p304 = Precondition::notModified;
    const auto p412 = Precondition::preconditionFailed;
    const std::vector<Case> cases = {
        {"If-None-Match the tag", {{"If-None-Match", "\"d\""}}, p304},
        {"If-None-Match weak", {{"If-None-Match", "W/\"d\""}}, p304},
        {"If-None-Match the brotli form", {{"If-None-Match", "\"d-br\""}}, p304},
        {"If-None-Match the gzip form", {{"If-None-Match", "\"d-gzip\""}}, p304},
        {"If-None-Match in a list", {{"If-None-Match", "\"x\",  \"d\""}}, p304},
        {"If-None-Match another coding", {{"If-None-Match", "\"d-zstd\""}}, go},
        {"If-None-Match a longer tag", {{"If-None-Match", "\"dd\""}}, go},
        {"If-None-Match an old version, dates agree", {{"If-None-Match", "\"old\""}, {"If-Modified-Since", after}}, go},
        {"If-None-Match the tag, dates disagree", {{"If-None-Match", "\"d\""}, {"If-Modified-Since", before}}, p304},
        {"If-None-Match not a list", {{"If-None-Match", "d"}}, go},
        {"If-Match the tag", {{"If-Match", "\"d\""}}, go},
        {"If-Match a form", {{"If-Match", "\"d-br\""}}, go},
        {"If-Match weak never", {{"If-Match", "W/\"d\""}}, p412},
        {"If-Match an old version", {{"If-Match", "\"old\""}}, p412},
        {"If-Match the tag skips If-Unmodified-Since", {{"If-Match", "\"d\""}, {"If-Unmodified-Since", before}}, go},
    };
    for (const auto& c : cases) {
        http::Headers h;
        for (const auto& [n, v] : c.headers) h.add(n, v);
        const Precondition got = checkPreconditions(h, Validators{mod, "\"d\""});
        EXPECT_EQ(got, c.want) << c.what << ": got " << name(got);
    }
}

TEST(CodedEntityTag, AddsTheCodingInsideTheQuotes) {
    EXPECT_EQ(codedEntityTag("\"d\"", ContentCoding::identity), "\"d\"");
    EXPECT_EQ(codedEntityTag("\"d\"", ContentCoding::brotli), "\"d-br\"");
    EXPECT_EQ(codedEntityTag("\"d\"", ContentCoding::gzip), "\"d-gzip\"");
}

}  // namespace
}  // namespace melvo
