// The candidate-mode reply parser. Input: the allowed ids one per line, a NUL,
// and the model's reply (without a NUL every id is allowed). No id outside
// the allowed set ever comes out, and never more than 20.
#include "ai/recommendation_parser.hpp"
#include "core/text.hpp"
#include "fuzz_check.hpp"

using namespace melvo;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const auto [allowedText, reply] = fuzz::splitAtNul(fuzz::asText(data, size));

    std::unordered_set<std::string> allowed;
    if (!allowedText.empty()) {
        for (std::string_view line : fuzz::lines(allowedText)) {
            line = trimSpace(line);
            if (!line.empty()) allowed.emplace(line);
        }
    }

    const auto ids = parseRecommendationIds(reply, allowed);
    FUZZ_CHECK(ids.size() <= maxRecommendationIds);
    for (const auto& id : ids) {
        FUZZ_CHECK(!id.empty() && trimSpace(id) == id);
        if (!allowed.empty()) FUZZ_CHECK(allowed.count(id) == 1);
    }
    return 0;
}
