#pragma once
// The two AI endpoints. Both check, in this order, that AI is switched on,
// that the client is within its allowance (before its body is read), and
// that the body is a readable request; then they clean the browser's input,
// call the model under a deadline tied to the request, and answer with
// exactly one JSON reply. Each call that gets as far as the switch, and each
// connection check that calls the model, goes into the record of AI calls.
#include <chrono>
#include <memory>

#include "config/effective_settings.hpp"
#include "ai/activity_log.hpp"
#include "ai/model_client.hpp"
#include "http/message.hpp"
#include "http/rate_limiter.hpp"

namespace melvo {

// What the AI endpoints share between requests.
struct AiServices {
    ConfigSources config;
    ModelApi model;
    std::shared_ptr<RateLimiter> limiter;
    std::chrono::milliseconds timeout{30000};  // per request, from its arrival
    std::shared_ptr<ActivityLog> activity = std::make_shared<ActivityLog>();
};

HandlerResult handleRecommendations(const AiServices& ai, http::Request& req);  // "/api/ai/recommendations"
HandlerResult handleStationArtists(const AiServices& ai, http::Request& req);   // "/api/ai/artists"
HandlerResult handleTestAi(const AiServices& ai, http::Request& req);           // "/api/config/test-ai"
HandlerResult handleAiActivity(const AiServices& ai, http::Request& req);       // "/api/ai/activity"

}  // namespace melvo
