// The JSON reader on arbitrary bytes: whatever it accepts, the writer writes,
// and what the writer wrote reads back to the same text. A request body's
// first value agrees with the whole-document reading.
#include <algorithm>

#include "core/json_reader.hpp"
#include "core/json_writer.hpp"
#include "core/text.hpp"
#include "fuzz_check.hpp"

using namespace melvo;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text = fuzz::asText(data, size);

    auto doc = json::parseDocument(text);
    std::string written;
    if (doc) {
        auto once = json::encode(*doc);
        FUZZ_CHECK(once.ok());
        written = *once;
        FUZZ_CHECK(isValidUtf8(written));
        auto again = json::parseDocument(written);
        FUZZ_CHECK(again.ok());
        auto twice = json::encode(*again);
        FUZZ_CHECK(twice.ok() && *twice == written);
    }

    // Limits around the body's own size, and one that cuts it in half.
    for (const std::size_t limit : {size, size + 1, size / 2}) {
        const auto first = json::parseFirstValue(text, limit);
        if (!first && first.error().tooLarge) FUZZ_CHECK(size > limit);
        if (first) {
            auto encoded = json::encode(*first);
            FUZZ_CHECK(encoded.ok());
            if (doc) FUZZ_CHECK(*encoded == written);
        } else if (doc) {
            // A whole valid document is also a readable first value when it fits.
            FUZZ_CHECK(size > limit);
        }
    }
    return 0;
}
