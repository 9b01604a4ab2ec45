#include "static/precompressed.hpp"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

namespace melvo {
namespace {

constexpr std::int64_t built = 1'700'000'000'000'000'000;
const StatFacts file{true, 50'000, built};

TEST(PrecompressedUsable, ARegularNonEmptyCopyNotOlderThanTheFile) {
    struct Case {
        std::string what;
        StatFacts copy;
        bool usable;
    };
    const std::vector<Case> cases = {
        {"written with the file", {true, 12'000, built}, true},
        {"written after it", {true, 12'000, built + 60'000'000'000}, true},
        {"larger than the file", {true, 60'000, built}, true},
        {"older by a nanosecond", {true, 12'000, built - 1}, false},
        {"from an earlier build", {true, 12'000, built - 86'400'000'000'000}, false},
        {"a directory", {false, 4096, built}, false},
        {"empty", {true, 0, built}, false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(precompressedUsable(file, c.copy), c.usable) << c.what;
    }
}

// Judged in whole seconds: a copy made by cp -r lands a little before or
// after its file, within the same second.
TEST(PrecompressedUsable, WithinTheFilesSecond) {
    const StatFacts copied{true, 50'000, built + 500'000'000};
    EXPECT_TRUE(precompressedUsable(copied, {true, 12'000, built + 500'000'000 - 33'000}));
    EXPECT_TRUE(precompressedUsable(copied, {true, 12'000, built}));
    EXPECT_FALSE(precompressedUsable(copied, {true, 12'000, built - 1}));
    // Before 1970 the seconds round down as well.
    const StatFacts early{true, 50'000, -1'500'000'000};
    EXPECT_TRUE(precompressedUsable(early, {true, 12'000, -1'900'000'000}));
    EXPECT_FALSE(precompressedUsable(early, {true, 12'000, -2'000'000'001}));
}

TEST(ChoosePrecompressed, TheFirstAcceptedCodingWithAUsableCopy) {
    using Copies = std::map<ContentCoding, StatFacts>;
    const StatFacts fresh{true, 12'000, built};
    const StatFacts stale{true, 12'000, built - 1};
    constexpr ContentCoding br = ContentCoding::brotli;
    constexpr ContentCoding gz = ContentCoding::gzip;
    struct Case {
        std::string what;
        std::vector<ContentCoding> accepted;
        Copies copies;
        ContentCoding chosen;
        std::vector<ContentCoding> lookedUp;
    };
    const std::vector<Case> cases = {
        {"both copies", {br, gz}, {{br, fresh}, {gz, fresh}}, br, {br}},
        {"gzip preferred", {gz, br}, {{br, fresh}, {gz, fresh}}, gz, {gz}},
        {"only a gzip copy", {br, gz}, {{gz, fresh}}, gz, {br, gz}},
        {"a stale brotli copy", {br, gz}, {{br, stale}, {gz, fresh}}, gz, {br, gz}},
        {"only stale copies", {br, gz}, {{br, stale}, {gz, stale}}, ContentCoding::identity, {br, gz}},
        {"no copies", {br, gz}, {}, ContentCoding::identity, {br, gz}},
        {"a copy the client does not accept", {gz}, {{br, fresh}}, ContentCoding::identity, {gz}},
        {"nothing accepted", {}, {{br, fresh}, {gz, fresh}}, ContentCoding::identity, {}},
    };
    for (const Case& c : cases) {
        std::vector<ContentCoding> lookedUp;
        const ContentCoding chosen =
            choosePrecompressed(c.accepted, file, [&](ContentCoding coding) -> std::optional<StatFacts> {
                lookedUp.push_back(coding);
                const auto it = c.copies.find(coding);
                if (it == c.copies.end()) return std::nullopt;
                return it->second;
            });
        EXPECT_EQ(chosen, c.chosen) << c.what;
        EXPECT_EQ(lookedUp, c.lookedUp) << c.what;
    }
}

TEST(PrecompressedPath, AddsTheCodingSuffix) {
    EXPECT_EQ(precompressedPath("/srv/dist/assets/app-3f2a.js", ContentCoding::brotli),
              "/srv/dist/assets/app-3f2a.js.br");
    EXPECT_EQ(precompressedPath("/srv/dist/assets/app-3f2a.js", ContentCoding::gzip),
              "/srv/dist/assets/app-3f2a.js.gz");
}

TEST(StatFacts, ReadsTypeSizeAndNanoseconds) {
    struct stat st {};
    st.st_mode = S_IFREG | 0644;
    st.st_size = 1234;
    st.st_mtim.tv_sec = 1'700'000'000;
    st.st_mtim.tv_nsec = 5;
    const StatFacts facts = statFacts(st);
    EXPECT_TRUE(facts.regular);
    EXPECT_EQ(facts.size, 1234u);
    EXPECT_EQ(facts.modNanos, 1'700'000'000'000'000'005);
    st.st_mode = S_IFDIR | 0755;
    EXPECT_FALSE(statFacts(st).regular);
}

}  // namespace
}  // namespace melvo
