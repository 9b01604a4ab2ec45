#pragma once
// The configuration endpoints and the health report. Nothing is kept between
// requests: each one reads config.json afresh through the store.
#include <cstdint>
#include <string_view>

#include "config/effective_settings.hpp"
#include "core/json.hpp"
#include "http/message.hpp"
#include "http/rate_limiter.hpp"

namespace melvo {

// The health report: the AI settings in effect (never the key or address),
// the config.json read, and whether the outbound HTTP client can send (with
// httpClientProblem as its message when it cannot), and "configProblem" when
// the file found cannot be used, so that what is off is not taken for "ok".
json::Value healthReport(const CurrentSettings& cur, std::string_view httpClientProblem);

// "/api/health". httpClientProblem is empty while the outbound HTTP client can
// send, and otherwise what the owner is told about it.
HandlerResult handleHealth(const ConfigSources& sources, std::string_view httpClientProblem, http::Request& req);
HandlerResult handleBrowserConfig(const ConfigSources& sources, http::Request& req);  // "/config.json"
HandlerResult handleGetConfig(const ConfigSources& sources, http::Request& req);      // GET "/api/config"
// PUT/POST "/api/config". Each client may save savesPerMinute times a
// minute (plenty for a page, none to spare for a loop); a save runs on the
// save pool, so that reads never wait behind its flush.
inline constexpr std::int64_t savesPerMinute = 30;
HandlerResult handleSaveConfig(const ConfigSources& sources, RateLimiter& saveLimiter, http::Request& req);

}  // namespace melvo
