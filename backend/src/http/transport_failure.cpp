#include "http/transport_failure.hpp"

#include <curl/curl.h>

#include <string_view>

namespace melvo {

namespace {

// The client's error text starts with curl's own description of its code.
bool startsWithCode(const std::string& error, CURLcode code) {
    return std::string_view(error).starts_with(curl_easy_strerror(code));
}

}  // namespace

TransportFailure classifyTransportFailure(const ClientReply& reply) {
    using Outcome = ClientReply::Outcome;
    if (reply.outcome == Outcome::ok) return TransportFailure::none;
    if (reply.outcome == Outcome::timedOut || startsWithCode(reply.error, CURLE_OPERATION_TIMEDOUT))
        return TransportFailure::timedOut;
    if (startsWithCode(reply.error, CURLE_COULDNT_RESOLVE_HOST)) return TransportFailure::nameNotResolved;
    if (startsWithCode(reply.error, CURLE_COULDNT_CONNECT)) return TransportFailure::refused;
    if (startsWithCode(reply.error, CURLE_PEER_FAILED_VERIFICATION) || startsWithCode(reply.error, CURLE_SSL_CACERT_BADFILE))
        return TransportFailure::certificate;
    if (startsWithCode(reply.error, CURLE_SSL_CONNECT_ERROR)) return TransportFailure::tls;
    return TransportFailure::other;
}

}  // namespace melvo
