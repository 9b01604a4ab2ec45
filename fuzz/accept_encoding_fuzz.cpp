// Accept-Encoding headers, and the same text read as a content type. Codings
// come out at most once each, never as identity, only when the header names
// them or "*", and letter case changes nothing; a refusal added after the
// header always stands.
#include <algorithm>

#include "core/text.hpp"
#include "fuzz_check.hpp"
#include "static/accept_encoding.hpp"

using namespace melvo;

namespace {

bool mentions(std::string_view lowered, std::string_view word) { return lowered.find(word) != std::string_view::npos; }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view header = fuzz::asText(data, size);
    const std::string lowered = asciiLower(header);

    const std::vector<ContentCoding> accepted = acceptedCodings(header);
    FUZZ_CHECK(accepted.size() <= 2);
    FUZZ_CHECK(std::count(accepted.begin(), accepted.end(), ContentCoding::identity) == 0);
    FUZZ_CHECK(accepted.size() < 2 || accepted[0] != accepted[1]);
    for (ContentCoding coding : accepted) {
        FUZZ_CHECK(mentions(lowered, codingToken(coding)) || mentions(lowered, "*"));
    }
    FUZZ_CHECK(chooseCoding(header) == (accepted.empty() ? ContentCoding::identity : accepted.front()));
    FUZZ_CHECK(acceptedCodings(lowered) == accepted);

    // Without quotes the header cannot swallow what follows it.
    if (!mentions(header, "\"")) {
        const std::vector<ContentCoding> refused = acceptedCodings(std::string(header) + ", br;q=0");
        FUZZ_CHECK(std::find(refused.begin(), refused.end(), ContentCoding::brotli) == refused.end());
    }

    FUZZ_CHECK(isCompressibleType(header) == isCompressibleType(lowered));
    return 0;
}
