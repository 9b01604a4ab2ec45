#include "config/secret_field.hpp"

#include "core/text.hpp"

namespace melvo {

Result<std::string> checkSecretField(std::string_view value, std::size_t maxBytes, std::string_view tooLong) {
    const std::string_view trimmed = trimSpace(value);
    if (trimmed.size() > maxBytes) return Error{std::string(tooLong)};
    return std::string(trimmed);
}

std::string keyLastFour(std::string_view key) {
    if (key.size() < shownKeyMinLength) return {};
    for (const char c : key) {
        if (c < 0x21 || c > 0x7E) return {};
    }
    return std::string(key.substr(key.size() - 4));
}

}  // namespace melvo
