#pragma once
// The two AI endpoints. Both check, in this order, that AI is switched on,
// that the client is within its allowance (before its body is read), and
// that the body is a readable request; then they clean the browser's input,
// call the model under a deadline tied to the request, and answer with
// exactly one JSON reply. Each call that gets as far as the switch goes into
// the record of AI calls.
#include "chat_api/ai_services.hpp"
#include "http/message.hpp"

namespace melvo {

HandlerResult handleRecommendations(const AiServices& ai, http::Request& req);  // "/api/ai/recommendations"
HandlerResult handleStationArtists(const AiServices& ai, http::Request& req);   // "/api/ai/artists"

}  // namespace melvo
