#pragma once
// Request routing by exact path and method: the one table of every route.
#include <string>
#include <string_view>

#include <memory>

#include "chat_api/ai_services.hpp"
#include "config/effective_settings.hpp"
#include "http/message.hpp"
#include "http/rate_limiter.hpp"
#include "music_server/handlers.hpp"
#include "outbound/client.hpp"
#include "static/static_files.hpp"

namespace melvo {

// Everything the handlers share, built once at start-up and read-only
// afterwards; what it points to guards its own mutable state.
struct Services {
    StaticSite staticSite;
    ConfigSources config;
    std::shared_ptr<RateLimiter> saveLimiter;  // saves of config.json per client
    // The one outbound HTTP client; the AI calls and the music-server check
    // hold it too.
    std::shared_ptr<HttpClient> http;
    AiServices ai;
    MusicServerServices musicServer;
};

// Chooses the handler for the request's decoded path and method, or answers
// 404/405/403 itself. Produces exactly one reply.
HandlerResult routeRequest(const Services& services, http::Request& req);

// "/server-config", "/api/settings", their slash forms, and each of these with
// "index.html" appended (with or without a slash before it).
bool isSettingsPagePath(std::string_view path);

}  // namespace melvo
