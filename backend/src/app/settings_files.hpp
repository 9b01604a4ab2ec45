#pragma once
// The settings page's own files as browsers get them: brotli or gzip when
// the browser asks, each made once when the program starts, as the
// front-end's files are.
#include <string_view>

#include "http/message.hpp"
#include "settings/settings_page.hpp"

namespace melvo {

// The embedded file `name` (settingsPageName for the page paths).
HandlerResult handleSettingsFile(http::Request& req, std::string_view name);

}  // namespace melvo
