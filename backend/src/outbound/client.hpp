#pragma once
// The service's one outbound HTTP client. Transfers run on the service's
// event loops (no thread per call): each on the loop of the coroutine that
// asked for it, through that loop's own curl multi handle, so a call never
// leaves its caller's thread. Many calls can be in flight at once, and
// connections are pooled and reused between the calls of a loop.
//
// Defaults it keeps for every transfer: no cookies, redirects followed (at
// most 10, http and https only, by default only to the same server, see
// mayFollowRedirect; 301/302/303 turn a POST into a GET without a body,
// 307/308 resend it), the proxy variables HTTP_PROXY/http_proxy,
// HTTPS_PROXY/https_proxy and NO_PROXY/no_proxy (loopback is never proxied),
// TLS certificates checked against the system store, and one overall limit
// per exchange.
#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/cancel.hpp"
#include "core/env.hpp"
#include "core/result.hpp"
#include "outbound/curl_library.hpp"
#include "outbound/transport_failure.hpp"

struct curl_slist;

namespace melvo {

using HeaderFields = std::vector<std::pair<std::string, std::string>>;

// Header fields checked once and kept in the form the library sends, for
// requests that carry the same ones many times (a model API's type and key):
// shared by every transfer that names them, never copied per transfer.
class HeaderLines {
public:
    // Refused (with the same words as send's check) when a name is no token
    // or a value holds a control character other than tab.
    static Result<std::shared_ptr<const HeaderLines>> make(HeaderFields fields);
    ~HeaderLines();
    HeaderLines(const HeaderLines&) = delete;
    HeaderLines& operator=(const HeaderLines&) = delete;

    const HeaderFields& fields() const { return fields_; }
    // The lines as sent, "Expect:" (no 100-continue round trip) included.
    curl_slist* lines() const { return lines_; }

private:
    explicit HeaderLines(HeaderFields fields);
    HeaderFields fields_;
    curl_slist* lines_ = nullptr;
};

struct ClientRequest {
    std::string method = "POST";  // "POST" sends `body`; "GET" sends none
    std::string url;
    HeaderFields headers;
    // Sent before `headers`; checked when they were made.
    std::shared_ptr<const HeaderLines> fixedHeaders;
    std::string body;
    // The reply body is cut after this many bytes (the transfer is then
    // aborted and its connection closed); a cut body is not a failure.
    std::size_t maxBody = 2097152;
    // The caller's own end: the transfer is aborted when it passes or when
    // `cancel` fires, whichever comes first.
    std::chrono::steady_clock::time_point deadline = std::chrono::steady_clock::time_point::max();
    CancelToken cancel;
    // Redirects go only where mayFollowRedirect allows. curl drops
    // Authorization when a redirect changes host, but not a custom header
    // such as x-api-key, so a key would otherwise go to any server a reply
    // names. A refused redirect ends the transfer as sendFailed, logged with
    // the target's scheme, host and port.
    bool sameOriginRedirectsOnly = true;
};

struct ClientReply {
    enum class Outcome {
        ok,          // a final reply arrived and its body was read (or cut)
        timedOut,    // before the reply's headers: deadline, cancel or the overall limit
        sendFailed,  // before the reply's headers: any other failure
        readFailed,  // after the reply's headers, while reading its body (time-outs included)
    };
    Outcome outcome = Outcome::sendFailed;
    int status = 0;  // status of the final reply, once its headers arrived
    std::vector<std::pair<std::string, std::string>> headers;  // of the final reply
    std::string body;        // at most maxBody bytes
    bool truncated = false;  // the body was cut at maxBody
    std::string error;       // what went wrong, for logs and tests (never holds header values)
    // What kind of failure it was, for messages to the owner; none when ok.
    TransportFailure failure = TransportFailure::other;
    std::string refusedRedirect;  // "scheme://host:port" of a redirect target refused

    bool ok() const { return outcome == Outcome::ok; }
};

// Whether a transfer at absolute URL `from` may follow a redirect to absolute
// URL `to` with its headers: the same scheme, host and port, or an upgrade
// from http to https on the same host (to its port or to 443). Anything that
// does not read as an http(s) URL is refused.
bool mayFollowRedirect(std::string_view from, std::string_view to);

// Sets up the library the client runs on: startCurl, or a stand-in in tests.
using LibraryStart = std::function<Result<void>()>;

class HttpClient {
public:
    // overallLimit bounds each exchange as a whole: connecting, sending,
    // waiting for and reading the whole reply. env defaults to the process
    // environment, read on every transfer. ex is the first loop served (the
    // others are taken on as their first calls come). The library is set up
    // here (once per process), so that a client made at start-up knows from
    // the start whether it can send.
    HttpClient(boost::asio::any_io_executor ex, std::chrono::milliseconds overallLimit, EnvLookup env = {},
               LibraryStart start = startCurl);
    ~HttpClient();
    HttpClient(const HttpClient&) = delete;
    HttpClient& operator=(const HttpClient&) = delete;

    // One transfer. Safe to call from any thread and any number of tasks at
    // once; the caller resumes on its own executor. A header value holding a
    // control character (other than tab) is refused before anything is sent.
    boost::asio::awaitable<ClientReply> send(ClientRequest req);

    std::chrono::milliseconds overallLimit() const;

    // False when the library could not start: every transfer then fails at
    // once, as sendFailed with TransportFailure::clientUnavailable.
    bool started() const;

    class Impl;  // the transfers of one loop

private:
    class Loops;
    std::shared_ptr<Loops> loops_;
};

}  // namespace melvo
