#pragma once
// The built-in settings page and its script.
#include <string_view>

#include "http/message.hpp"
#include "settings/embedded_assets.hpp"

namespace melvo {

// The embedded file `name` of `assets` with the given content type, never
// cached and never sniffed; 500 {"error":"设置页面缺失"} when it is missing.
http::Response serveSettingsAsset(const EmbeddedAssets& assets, std::string_view name, std::string_view contentType);

HandlerResult handleSettingsPage(http::Request& req);    // the page paths
HandlerResult handleSettingsScript(http::Request& req);  // "/server-config/app.js"

}  // namespace melvo
