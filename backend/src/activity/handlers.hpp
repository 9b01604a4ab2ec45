#pragma once
// The record of AI calls as the settings page reads it.
#include "activity/activity_log.hpp"
#include "http/message.hpp"

namespace melvo {

HandlerResult handleAiActivity(const ActivityLog& activity, http::Request& req);  // "/api/ai/activity"

}  // namespace melvo
