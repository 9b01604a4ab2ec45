// config.json as a person might type it: reading never fails, and whatever is
// read is saved in a form that reads back to the same configuration.
#include "config/config_file.hpp"
#include "core/text.hpp"
#include "fuzz_check.hpp"

using namespace melvo;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const FileConfig cfg = parseFileConfig(fuzz::asText(data, size));

    const std::string written = writeFileConfig(cfg);
    FUZZ_CHECK(written.ends_with("}\n"));
    FUZZ_CHECK(isValidUtf8(written));
    FUZZ_CHECK(parseFileConfig(written) == cfg);
    return 0;
}
