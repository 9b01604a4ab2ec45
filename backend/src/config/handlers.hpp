#pragma once
// The configuration endpoints and the health report. Nothing is kept between
// requests: each one reads config.json afresh through the store.
#include "config/effective_settings.hpp"
#include "http/message.hpp"

namespace melvo {

HandlerResult handleHealth(const ConfigSources& sources, http::Request& req);         // "/api/health"
HandlerResult handleBrowserConfig(const ConfigSources& sources, http::Request& req);  // "/config.json"
HandlerResult handleGetConfig(const ConfigSources& sources, http::Request& req);      // GET "/api/config"
HandlerResult handleSaveConfig(const ConfigSources& sources, http::Request& req);     // PUT/POST "/api/config"

}  // namespace melvo
