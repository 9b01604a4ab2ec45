#include "activity/handlers.hpp"

#include "http/json_reply.hpp"
#include "http/platform_user.hpp"

namespace melvo {

HandlerResult handleAiActivity(const ActivityBook& activity, http::Request& req) {
    co_return jsonReply(200, activity.toJson(http::platformUser(req)));
}

}  // namespace melvo
