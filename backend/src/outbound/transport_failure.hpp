#pragma once
// What kind of failure ended an outbound exchange before a reply came, for
// messages that tell an owner what to fix.
#include <chrono>
#include <string>
#include <string_view>

namespace melvo {

enum class TransportFailure {
    none,               // a reply came
    nameNotResolved,    // the host name is unknown
    refused,            // nothing listens there, or the host cannot be reached
    certificate,        // the server's certificate was not accepted
    tls,                // the TLS handshake failed (often https spoken to a plain-http server)
    timedOut,           // no reply within the time limit
    clientUnavailable,  // the service's own HTTP client could not start: nothing was sent
    // The caller called it off: the service is stopping (a caller whose
    // client went away has no one to read the words).
    cancelled,
    other,
};

// What the owner is told when the service's HTTP client could not start (the
// reason is in the service's log).
inline constexpr std::string_view clientUnavailableMessage = "HTTP 客户端无法启动";

// The owner-facing words for a failure other than none: what happened and
// what to try. `host` names the far end ("host:port"), `limit` the time
// waited, `text` the client's own words (used for `other`).
std::string describeTransportFailure(TransportFailure failure, std::string_view host, std::chrono::seconds limit,
                                     std::string_view text);

}  // namespace melvo
