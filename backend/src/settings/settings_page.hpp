#pragma once
// The built-in settings page and its script.
#include <string_view>

#include "http/message.hpp"
#include "settings/embedded_assets.hpp"

namespace melvo {

// One built-in file as it is served.
struct SettingsFile {
    std::string_view name;  // in builtInAssets()
    std::string_view contentType;
};
inline constexpr SettingsFile settingsPageFile{"settings.html", "text/html; charset=utf-8"};  // the page paths
inline constexpr SettingsFile settingsScriptFile{"settings.js", "text/javascript; charset=utf-8"};  // "/server-config/app.js"

// The embedded file `name` of `assets` with the given content type, never
// cached and never sniffed; 500 {"error":"设置页面缺失"} when it is missing.
http::Response serveSettingsAsset(const EmbeddedAssets& assets, std::string_view name, std::string_view contentType);

}  // namespace melvo
