#pragma once
// The request handlers that routing (router.cpp) chooses between. Each one
// produces exactly one reply and never lets a failure escape.
#include <boost/asio/awaitable.hpp>

#include "server/http.hpp"
#include "server/server.hpp"

namespace melvo {

using HandlerResult = boost::asio::awaitable<http::Response>;

// Configuration and health (config_handlers.cpp).
HandlerResult handleHealth(const server& srv, http::Request& req);
HandlerResult handleBrowserConfig(const server& srv, http::Request& req);  // "/config.json"
HandlerResult handleGetConfig(const server& srv, http::Request& req);
HandlerResult handleSaveConfig(const server& srv, http::Request& req);

// Settings page (settings/settings_page.cpp).
HandlerResult handleSettingsPage(const server& srv, http::Request& req);
HandlerResult handleSettingsScript(const server& srv, http::Request& req);

// AI features (ai_handlers.cpp).
HandlerResult handleAI(const server& srv, http::Request& req);
HandlerResult handleStationArtists(const server& srv, http::Request& req);

// Static front-end (static_files.cpp).
HandlerResult serveStatic(const server& srv, http::Request& req);

}  // namespace melvo
