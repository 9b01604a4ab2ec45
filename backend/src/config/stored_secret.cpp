/*
 * Reduces both addresses to their origins for comparison, and turns that verdict into a secret, an
 * empty string or a refusal.
 */
#include "config/stored_secret.hpp"

#include "core/text.hpp"
#include "core/url.hpp"

namespace melvo {

bool mayStoredSecretGoTo(std::string_view storedFor, std::string_view target) {
    storedFor = trimSpace(storedFor);
    target = trimSpace(target);
    if (storedFor.empty() && target.empty()) return true;
    const auto before = parseHttpUrl(storedFor);
    const auto after = parseHttpUrl(target);
    return before && after && sameOrigin(*before, *after);
}

std::optional<std::string> secretForEmptyField(std::string_view stored, std::string_view storedFor,
                                               std::string_view target) {
    // Tested before the addresses, so a missing secret gives an empty string even across servers,
    // and nullopt means refusal alone.
    if (stored.empty()) return std::string();
    if (!mayStoredSecretGoTo(storedFor, target)) return std::nullopt;
    return std::string(stored);
}

}  // namespace melvo
