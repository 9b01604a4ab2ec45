// Placeholder until this feature lands: every handler answers 501.
#include "server/handlers.hpp"
#include "server/json_reply.hpp"

namespace melvo {

HandlerResult handleHealth(const server&, http::Request&) { co_return writeError(501, "未实现"); }

HandlerResult handleBrowserConfig(const server&, http::Request&) { co_return writeError(501, "未实现"); }

HandlerResult handleGetConfig(const server&, http::Request&) { co_return writeError(501, "未实现"); }

HandlerResult handleSaveConfig(const server&, http::Request&) { co_return writeError(501, "未实现"); }

}  // namespace melvo
