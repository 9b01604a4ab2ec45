#pragma once
// The settings page's AI connection check: within the client's allowance
// (shared with the AI endpoints), the fields as typed, the stored key only
// for the server it was stored for; one JSON reply, and an entry in the
// record of AI calls when the model was called.
#include "chat_api/ai_services.hpp"
#include "http/message.hpp"

namespace melvo {

HandlerResult handleTestAi(const AiServices& ai, http::Request& req);  // "/api/config/test-ai"

}  // namespace melvo
