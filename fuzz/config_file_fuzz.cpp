// config.json as a person might type it: reading never fails, and whatever is
// read is saved in a form that reads back to the same configuration. The
// lenient reading for the settings page never fails either, keeps every
// offset, and agrees with the strict one wherever that one succeeds.
#include "config/config_file.hpp"
#include "config/lenient_config.hpp"
#include "core/text.hpp"
#include "fuzz_check.hpp"

using namespace melvo;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text = fuzz::asText(data, size);
    const FileConfig cfg = parseFileConfig(text);

    const std::string blanked = blankCommentsAndTrailingCommas(text);
    FUZZ_CHECK(blanked.size() == text.size());
    for (std::size_t i = 0; i < text.size(); ++i) FUZZ_CHECK((text[i] == '\n') == (blanked[i] == '\n'));
    const FileConfig lenient = readConfigLeniently(text);
    if (decodeFileConfig(text)) FUZZ_CHECK(lenient == cfg);
    if (const auto at = strictFaultPosition(text)) FUZZ_CHECK(at->line >= 1 && at->column >= 1);

    const std::string written = writeFileConfig(cfg);
    FUZZ_CHECK(written.ends_with("}\n"));
    FUZZ_CHECK(isValidUtf8(written));
    FUZZ_CHECK(parseFileConfig(written) == cfg);
    return 0;
}
