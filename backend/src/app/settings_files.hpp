#pragma once
// The settings page's own files as browsers get them: brotli or gzip when
// the browser asks, each made once when the program starts, as the
// front-end's files are.
#include "http/message.hpp"
#include "settings/settings_page.hpp"

namespace melvo {

HandlerResult handleSettingsFile(http::Request& req, SettingsFile file);

}  // namespace melvo
