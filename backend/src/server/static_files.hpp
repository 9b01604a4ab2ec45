#pragma once
// The player's built front-end, served from the static folder with the
// single-page fallback to the root "index.html". serveStatic (handlers.hpp)
// is the route's handler; this is its body, free of the event loop.
#include <string_view>

#include "server/http.hpp"

namespace melvo {

// The reply for a GET or HEAD of the request's decoded path. Only stat, open
// and fstat touch the disk; the file's content is left to the connection.
http::Response serveStaticFile(std::string_view staticDir, const http::Request& req);

}  // namespace melvo
