// The readings of a model API's reply. The error text is valid UTF-8, holds
// at most 200 characters and no control character, and is trimmed; the other
// readings only must not fail on any body.
#include "chat_api/upstream_reply.hpp"
#include "core/text.hpp"
#include "fuzz_check.hpp"

using namespace melvo;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view body = fuzz::asText(data, size);
    const std::string text = upstreamErrorText(body);
    FUZZ_CHECK(isValidUtf8(text));
    FUZZ_CHECK(trimSpace(text) == text);
    std::size_t chars = 0;
    for (std::size_t i = 0; i < text.size(); i += utf8SequenceLength(std::string_view(text).substr(i))) {
        const auto b = static_cast<unsigned char>(text[i]);
        FUZZ_CHECK(b >= 0x20 && b != 0x7F);
        FUZZ_CHECK(!(b == 0xC2 && i + 1 < text.size() && static_cast<unsigned char>(text[i + 1]) <= 0x9F));
        ++chars;
    }
    FUZZ_CHECK(chars <= maxUpstreamErrorChars);

    (void)refusedParameter(body);
    (void)isErrorReply(body);
    for (const WireFormat* format : wireFormats()) (void)stoppedEmptyForLength(body, *format);
    return 0;
}
