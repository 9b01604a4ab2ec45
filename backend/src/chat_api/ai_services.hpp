#pragma once
// What the endpoints that call a chat model share between requests (the two
// AI features and the settings page's connection check), and the rules they
// apply alike: the owner's time limit, the env key kept from another server,
// whom the record of AI calls names.
#include <chrono>
#include <memory>

#include "activity/activity_book.hpp"
#include "activity/call_record.hpp"
#include "chat_api/model_client.hpp"
#include "config/effective_settings.hpp"
#include "http/message.hpp"
#include "http/rate_limiter.hpp"

namespace melvo {

struct AiServices {
    ConfigSources config;
    ModelApi model;
    std::shared_ptr<RateLimiter> limiter;
    // The settings page's connection checks count apart, so that testing
    // never uses up the player's allowance.
    std::shared_ptr<RateLimiter> checkLimiter = std::make_shared<RateLimiter>();
    std::chrono::milliseconds timeout{30000};  // per request, from its arrival
    std::shared_ptr<ActivityBook> activity = std::make_shared<ActivityBook>();
};

// The owner's time limit when one is stored, else AI_TIMEOUT_MS.
std::chrono::milliseconds aiLimitFor(const AiServices& ai, const AiSettings& settings);

// Ends with the request (the browser went away) or after the AI time limit.
CallContext callContextFor(const AiServices& ai, const AiSettings& settings, const http::Request& req);

// Says, once for the request, that the environment's key was kept back from
// the address in effect (its scheme, host and port only: a path or query may
// hold secrets of its own).
void logWithheldKey(const AiSettings& settings);

// Whom the record names for a call with these settings.
CallTarget callTargetOf(const AiSettings& settings);

}  // namespace melvo
