/*
 * Clamps the typed address and has parseHttpUrl judge that clamped copy, so the text checked is
 * the text returned; the parsed URL only decides which error, if any, follows the label.
 */
#include "config/address_field.hpp"

#include "core/text.hpp"
#include "core/url.hpp"

namespace melvo {

Result<std::string> checkAddressField(std::string_view value, std::string_view label) {
    std::string clamped = clampField(value);
    if (clamped.empty()) return clamped;
    auto url = parseHttpUrl(clamped);
    if (url) return clamped;
    switch (url.error()) {
        case AddressProblem::notHttp:
            return Error{std::string(label) + std::string(notHttpSuffix)};
        case AddressProblem::hasUserInfo:
            return Error{std::string(label) + std::string(userInfoSuffix)};
    }
    return clamped;
}

}  // namespace melvo
