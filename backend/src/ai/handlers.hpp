#pragma once
// The two AI endpoints. Both check, in this order, that AI is switched on,
// that the client is within its allowance (before its body is read), and
// that the body is a readable request; then they clean the browser's input,
// call the model under a deadline tied to the request, and answer with
// exactly one JSON reply.
#include <chrono>
#include <memory>

#include "config/effective_settings.hpp"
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
};

HandlerResult handleRecommendations(const AiServices& ai, http::Request& req);  // "/api/ai/recommendations"
HandlerResult handleStationArtists(const AiServices& ai, http::Request& req);   // "/api/ai/artists"
HandlerResult handleTestAi(const AiServices& ai, http::Request& req);           // "/api/config/test-ai"

}  // namespace melvo
