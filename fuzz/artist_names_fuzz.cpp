// The station reply parser. Input: one byte for the limit, then the allowed
// names one per line, a NUL, and the model's reply (without a NUL the reply
// stands alone and nothing is allowed).
#include <set>

#include "reply_text/artist_parser.hpp"
#include "core/text.hpp"
#include "fuzz_check.hpp"

using namespace melvo;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    // -2 .. 13: limits at and below zero included.
    const std::int64_t limit = static_cast<std::int64_t>(data[0] % 16) - 2;
    const auto [allowedText, reply] = fuzz::splitAtNul(fuzz::asText(data + 1, size - 1));

    NameSet allowed;
    if (!allowedText.empty()) {
        for (std::string_view line : fuzz::lines(allowedText)) {
            line = trimSpace(line);
            if (!line.empty()) allowed.emplace(line);
        }
    }

    const auto names = parseArtistNames(reply, allowed, limit);
    FUZZ_CHECK(static_cast<std::int64_t>(names.size()) <= std::max<std::int64_t>(limit, 0));
    std::set<std::string> seen;
    for (const auto& n : names) {
        FUZZ_CHECK(!n.empty());
        FUZZ_CHECK(allowed.count(n) == 1);
        FUZZ_CHECK(seen.insert(n).second);
    }

    for (std::string_view line : fuzz::lines(reply)) {
        const auto variants = nameVariants(line);
        FUZZ_CHECK(variants.empty() || variants.size() == 2 || variants.size() == 4);
        FUZZ_CHECK(variants.empty() == trimSpace(line).empty());
    }
    return 0;
}
