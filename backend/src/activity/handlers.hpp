#pragma once
// The record of AI calls as the settings page reads it.
#include "activity/activity_book.hpp"
#include "http/message.hpp"

namespace melvo {

// "/api/ai/activity": the requesting platform user's own record.
HandlerResult handleAiActivity(const ActivityBook& activity, http::Request& req);

}  // namespace melvo
