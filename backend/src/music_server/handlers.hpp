#pragma once
// The music server's endpoint: the settings page's sign-in check.
#include <memory>

#include "config/effective_settings.hpp"
#include "http/message.hpp"
#include "http/rate_limiter.hpp"
#include "outbound/client.hpp"

namespace melvo {

// What the music server's endpoint shares between requests.
struct MusicServerServices {
    ConfigSources config;
    std::shared_ptr<HttpClient> http;
    // Each client's checks a minute: any caller could otherwise use the
    // service to probe hosts and ports.
    std::shared_ptr<RateLimiter> limiter;
};

// POST "/api/config/test-navidrome": a sign-in check with the account as typed.
HandlerResult handleTestNavidrome(const MusicServerServices& services, http::Request& req);

}  // namespace melvo
