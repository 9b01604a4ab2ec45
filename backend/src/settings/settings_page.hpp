#pragma once
// The built-in settings page and its script modules, each served by its
// file name under "/server-config/".
#include <string_view>

#include "http/message.hpp"
#include "settings/embedded_assets.hpp"

namespace melvo {

// The file the page paths show.
inline constexpr std::string_view settingsPageName = "settings.html";
// Where the page's files are served by name: "/server-config/app.js".
inline constexpr std::string_view settingsFilesPrefix = "/server-config/";

// The content type of an embedded file, by its name's ending: HTML, JavaScript
// or CSS as UTF-8, JSON, anything else as bytes.
std::string_view settingsFileType(std::string_view name);

// The embedded file `name` of `assets` with its content type, never cached
// and never sniffed. A name with no file: 404 {"error":"设置页面没有这个文件"},
// or 500 {"error":"设置页面缺失"} for the page itself.
http::Response serveSettingsAsset(const EmbeddedAssets& assets, std::string_view name);

}  // namespace melvo
