#pragma once
// The player's built front-end, served from the static folder with the
// single-page fallback to the root "index.html".
#include <string>
#include <string_view>

#include "http/message.hpp"

namespace melvo {

// The reply for a GET or HEAD of the request's decoded path. Only stat, open
// and fstat touch the disk; the file's content is left to the connection.
http::Response serveStaticFile(std::string_view staticDir, const http::Request& req);

// The route's handler: serveStaticFile as a coroutine. The folder is taken by
// value so that it outlives the caller's frame.
HandlerResult serveStatic(std::string staticDir, http::Request& req);

}  // namespace melvo
