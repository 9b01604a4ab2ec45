#pragma once
// The configuration endpoints and the health report. Nothing is kept between
// requests: each one reads config.json afresh through the store.
#include "config/effective_settings.hpp"
#include "outbound/client.hpp"
#include "http/message.hpp"

namespace melvo {

HandlerResult handleHealth(const ConfigSources& sources, http::Request& req);         // "/api/health"
HandlerResult handleBrowserConfig(const ConfigSources& sources, http::Request& req);  // "/config.json"
HandlerResult handleGetConfig(const ConfigSources& sources, http::Request& req);      // GET "/api/config"
HandlerResult handleSaveConfig(const ConfigSources& sources, http::Request& req);     // PUT/POST "/api/config"
// POST "/api/config/test-navidrome": a sign-in check with the account as typed.
HandlerResult handleTestNavidrome(const ConfigSources& sources, HttpClient& client, http::Request& req);

}  // namespace melvo
