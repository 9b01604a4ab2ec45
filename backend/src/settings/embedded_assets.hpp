#pragma once
// The files of backend/settings_page, built into the program at build time.
#include <map>
#include <string>
#include <string_view>

namespace melvo {

// File name ("settings.html") to bytes.
using EmbeddedAssets = std::map<std::string, std::string_view, std::less<>>;

const EmbeddedAssets& builtInAssets();

}  // namespace melvo
