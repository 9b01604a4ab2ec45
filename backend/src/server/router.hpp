#pragma once
// Request routing by exact path and method.
#include <string_view>

#include "server/handlers.hpp"

namespace melvo {

// Chooses the handler for the request's decoded path and method, or answers
// 404/405/403 itself. Produces exactly one reply.
HandlerResult ServeHTTP(const server& srv, http::Request& req);

// "/server-config", "/api/settings", their slash forms, and each of these with
// "index.html" appended (with or without a slash before it).
bool isSettingsPagePath(std::string_view path);

// True when a PUT or POST comes from another site: Sec-Fetch-Site present and
// neither "same-origin" nor "none"; or, without it, an Origin whose host and
// port differ from the Host header.
bool isCrossSiteRequest(const http::Headers& headers);

}  // namespace melvo
