#include "config/secret_field.hpp"

#include "core/text.hpp"

namespace melvo {

Result<std::string> checkSecretField(std::string_view value, std::size_t maxBytes, std::string_view tooLong) {
    const std::string_view trimmed = trimSpace(value);
    if (trimmed.size() > maxBytes) return Error{std::string(tooLong)};
    return std::string(trimmed);
}

}  // namespace melvo
