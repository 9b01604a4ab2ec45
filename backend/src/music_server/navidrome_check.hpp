#pragma once
// The settings page's "test the connection" for the music server: a Subsonic
// ping with the account as typed, from the service's side of the network.
#include <boost/asio/awaitable.hpp>
#include <chrono>
#include <cstdint>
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

// The diagnosis of a ping: ok (with the server's type and version), wrong
// user name or password (error 40), another Subsonic error (its message), no
// Subsonic reply at all, or the connection failure. Every message ends with
// the note that the check ran from the server, not from the browser.
NavidromeVerdict diagnosePing(TransportFailure failure, std::string_view failureText, std::string_view host,
                              int status, std::string_view body);

// One ping within 15 s.
boost::asio::awaitable<NavidromeVerdict> checkNavidrome(HttpClient& client, const HttpUrl& server,
                                                        std::string_view username, std::string_view password,
                                                        CancelToken cancel);

}  // namespace melvo
