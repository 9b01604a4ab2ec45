#pragma once
// What kind of failure ended an outbound exchange before a reply came, for
// messages that tell an owner what to fix.
#include "http/client.hpp"

namespace melvo {

enum class TransportFailure {
    none,             // a reply came
    nameNotResolved,  // the host name is unknown
    refused,          // nothing listens there, or the host cannot be reached
    certificate,      // the server's certificate was not accepted
    tls,              // the TLS handshake failed (often https spoken to a plain-http server)
    timedOut,         // no reply within the time limit
    other,
};

TransportFailure classifyTransportFailure(const ClientReply& reply);

}  // namespace melvo
