// Placeholder until this feature lands: every handler answers 501.
#include "server/handlers.hpp"
#include "server/json_reply.hpp"

namespace melvo {

HandlerResult handleAI(const server&, http::Request&) { co_return writeError(501, "未实现"); }

HandlerResult handleStationArtists(const server&, http::Request&) { co_return writeError(501, "未实现"); }

}  // namespace melvo
