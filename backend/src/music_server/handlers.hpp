#pragma once
// The music server's endpoint: the settings page's sign-in check.
#include "config/effective_settings.hpp"
#include "http/message.hpp"
#include "outbound/client.hpp"

namespace melvo {

// POST "/api/config/test-navidrome": a sign-in check with the account as typed.
HandlerResult handleTestNavidrome(const ConfigSources& sources, HttpClient& client, http::Request& req);

}  // namespace melvo
