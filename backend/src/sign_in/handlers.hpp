#pragma once
// The settings password's door: who is signed in, the sign-in form's post,
// sign-out. Which paths the password guards is the route table's decision
// (app/router.cpp); without a password none of this is reached.
//
// Each client may try the password 5 times in a window of 15 minutes; the
// sixth try is answered 429 with Retry-After, unchecked. A client is its
// connection's address, an IPv6 address counted by its /64 network (one
// host usually holds a whole /64). The platform's user header is not
// looked at: outside the platform any client can write it. A right
// password ends the client's window.
#include <chrono>
#include <cstdint>
#include <optional>
#include <string_view>
#include <utility>

#include "http/message.hpp"
#include "http/rate_limiter.hpp"
#include "sign_in/password_check.hpp"
#include "sign_in/session_table.hpp"

namespace melvo {

inline constexpr std::chrono::minutes signInWindow{15};
inline constexpr std::int64_t signInAttemptsAllowed = 5;

// Where a sign-in or sign-out sends the browser next.
inline constexpr std::string_view settingsPagePath = "/server-config";

// Shared by every request once the owner set a settings password.
struct SettingsAccess {
    explicit SettingsAccess(PasswordCheck check) : password(std::move(check)) {}
    PasswordCheck password;
    SessionTable sessions;
    RateLimiter attempts{signInAttemptsAllowed, signInWindow};
};

// The request carries the cookie of a session still open.
bool signedIn(const SettingsAccess& access, const http::Request& req);

// The reply to a guarded API request without a session: 401
// {"error":"请先登录设置页面"}.
http::Response signInRequired();

// What the settings page asks to know whether to offer signing out, once
// the request has passed the session check: 200 {"signedIn":true}. (Without
// a password there is no such file of the page: 404.)
http::Response sessionReport();

// POST of the sign-in form (application/x-www-form-urlencoded, field
// "password"): 303 to the settings page with the session's cookie; the
// sign-in page again with 401 for a wrong password, 429 past the allowance.
HandlerResult handleSignIn(SettingsAccess& access, http::Request& req);

// Ends the request's session (if any) and removes its cookie; 303 to the
// settings page, which then shows the sign-in form.
HandlerResult handleSignOut(SettingsAccess& access, http::Request& req);

// 303 to the settings page.
http::Response seeSettingsPage();

// The address the sign-in allowance counts a client by.
std::optional<boost::asio::ip::address> allowanceAddress(const std::optional<boost::asio::ip::address>& peer);

}  // namespace melvo
