#pragma once
// The providers the settings page offers as presets, read from the page's own
// provider_presets.json (built into the program), so that the page and the
// connection check know the same addresses: where a provider's chat endpoint
// is in each format, and which host names belong to it. The file is read once;
// nothing here makes a request.
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "config/provider.hpp"

namespace melvo {

inline constexpr std::string_view providerPresetsFile = "provider_presets.json";

struct ProviderPreset {
    std::string id;
    std::string name;
    Provider format = Provider::openAi;                // the one choosing the preset sets
    std::map<Provider, std::string> addresses;         // the chat endpoint per format it offers; may be empty
    std::vector<std::string> hosts;                    // its domains; a name under one belongs to it too
    bool keyless = false;                              // a local model that takes calls without a key
};

// The presets of a provider_presets.json text, in order; nothing when the
// text is not one (every entry needs an id, a name and a known format).
std::optional<std::vector<ProviderPreset>> readProviderPresets(std::string_view text);

// The built-in presets (empty when the file were missing or broken, which
// the unit tests rule out).
const std::vector<ProviderPreset>& providerPresets();

// The preset whose hosts hold the address's host (the host itself or a name
// under it); nothing for an address on any other host.
const ProviderPreset* presetForAddress(std::string_view url, const std::vector<ProviderPreset>& presets = providerPresets());

}  // namespace melvo
