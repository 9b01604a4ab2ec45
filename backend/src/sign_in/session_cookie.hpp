#pragma once
// The settings session's cookie: reading it from a request and writing it
// into a reply. The cookie is HttpOnly (no script sees it), SameSite=Strict
// (no other site's page makes the browser send it), Path=/ (the settings
// page and its API share it), and Secure when the browser reached the
// service over HTTPS.
//
// The service itself speaks only plain HTTP, so HTTPS means a proxy in front
// that ends TLS. A request counts as HTTPS when its Origin (which browsers
// set and pages cannot) begins with "https://", or when X-Forwarded-Proto's
// first entry is "https". Both can be made up by a client that talks to the
// port directly, and that is safe: the answer only decides the attributes of
// the cookie handed back to that same client, never whether it is signed in.
#include <string>
#include <string_view>
#include <vector>

#include "http/message.hpp"

namespace melvo {

inline constexpr std::string_view sessionCookieName = "melvo_settings";

// Every value of the cookie `name` in the request's Cookie fields, in order
// (a browser may hold several of one name, set for other paths or domains).
std::vector<std::string_view> cookieValues(const http::Headers& headers, std::string_view name);

bool cameOverHttps(const http::Headers& headers);

// Set-Cookie values: the session, lasting maxAgeSeconds, and its removal.
std::string sessionCookie(std::string_view id, long long maxAgeSeconds, bool secure);
std::string removedSessionCookie(bool secure);

}  // namespace melvo
