#include "ai/string_array.hpp"

#include "core/json_binder.hpp"
#include "core/json_reader.hpp"

namespace melvo {

std::optional<std::vector<std::string>> decodeStringArray(std::string_view text) {
    auto parsed = json::parseDocument(text);
    if (!parsed) return std::nullopt;
    std::vector<std::string> out;
    if (json::bind(*parsed, out)) return std::nullopt;
    return out;
}

}  // namespace melvo
