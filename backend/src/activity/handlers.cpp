#include "activity/handlers.hpp"

#include "http/json_reply.hpp"

namespace melvo {

HandlerResult handleAiActivity(const ActivityLog& activity, http::Request&) {
    co_return jsonReply(200, activity.toJson());
}

}  // namespace melvo
