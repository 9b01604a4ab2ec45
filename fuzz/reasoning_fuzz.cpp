// The reasoning stripper: what it leaves holds no reasoning tag, is never
// longer than the reply, is left as it is when stripped again, and is the
// reply itself when the reply holds no "<".
#include "reply_text/reasoning.hpp"
#include "core/text.hpp"
#include "fuzz_check.hpp"

using namespace melvo;

namespace {

bool holdsTag(std::string_view s) {
    const std::string lower = asciiLower(s);
    for (std::string_view tag : {"<think>", "</think>", "<thinking>", "</thinking>"}) {
        if (lower.find(tag) != std::string::npos) return true;
    }
    return false;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view reply = fuzz::asText(data, size);
    const std::string answer = stripReasoning(reply);
    FUZZ_CHECK(!holdsTag(answer));
    FUZZ_CHECK(answer.size() <= reply.size());
    FUZZ_CHECK(stripReasoning(answer) == answer);
    if (reply.find('<') == std::string_view::npos) FUZZ_CHECK(answer == reply);
    return 0;
}
