#pragma once
// The settings page's "test the connection" for the music server: a Subsonic
// ping with the account as typed, from the service's side of the network.
#include <boost/asio/awaitable.hpp>
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/cancel.hpp"
#include "core/url.hpp"
#include "outbound/client.hpp"
#include "outbound/transport_failure.hpp"

namespace melvo {

inline constexpr std::chrono::seconds navidromeCheckLimit{15};

// "<server>/rest/ping.view" (the server's query and trailing slashes left
// out) with u, s (the salt), t = md5(password + salt), v=1.16.1, c=melvo,
// f=json; the user name escaped for a query.
std::string pingUrl(const HttpUrl& server, std::string_view username, std::string_view password,
                    std::string_view salt);

struct NavidromeVerdict {
    bool ok = false;
    std::string message;
    std::string serverVersion;  // "<type> <version>" when the server said
};

// Whether the ping carried an account: without a user name there is no
// sign-in to check, only whether the server answers.
enum class SignIn { given, blank };

// The diagnosis of a ping: ok (with the server's type and version), wrong
// user name or password (error 40), another Subsonic error (its message), no
// Subsonic reply at all, or the connection failure. With a blank sign-in, any
// Subsonic reply counts as reached (ok, with the version) and the message says
// the account was not checked.
NavidromeVerdict diagnosePing(TransportFailure failure, std::string_view failureText, std::string_view host,
                              int status, std::string_view body, SignIn signIn = SignIn::given);

// The server's address when `url` is the address of its web page as a browser
// shows it ("…/app/", "…/app/#/album/…"): everything from the "/app" segment
// on dropped. Nothing for any other address.
std::optional<std::string> suggestServerUrl(std::string_view url);

// One ping within 15 s.
boost::asio::awaitable<NavidromeVerdict> checkNavidrome(HttpClient& client, const HttpUrl& server,
                                                        std::string_view username, std::string_view password,
                                                        SignIn signIn, CancelToken cancel);

}  // namespace melvo
