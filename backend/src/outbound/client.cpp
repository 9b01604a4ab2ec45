#include "outbound/client.hpp"

#include <curl/curl.h>

#include <boost/asio/any_completion_handler.hpp>
#include <boost/asio/execution.hpp>
#include <boost/asio/prefer.hpp>
#include <boost/asio/associated_executor.hpp>
#include <boost/asio/async_result.hpp>
#include <boost/asio/bind_executor.hpp>
#include <boost/asio/dispatch.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <mutex>
#include <optional>
#include <unordered_map>
#include <vector>

#include "core/memory_return.hpp"
#include "http/blocking.hpp"
#include "outbound/curl_multi.hpp"
#include "outbound/proxy.hpp"
#include "core/log.hpp"
#include "core/result.hpp"
#include "core/text.hpp"
#include "core/url.hpp"

namespace melvo {

namespace asio = boost::asio;
using Clock = std::chrono::steady_clock;

namespace {

// RFC 9110 token characters, for header names.
bool isTokenChar(unsigned char c) {
    if (c >= '0' && c <= '9') return true;
    if ((c | 0x20) >= 'a' && (c | 0x20) <= 'z') return true;
    return std::string_view("!#$%&'*+-.^_`|~").find(static_cast<char>(c)) != std::string_view::npos;
}

// A header value may hold anything but control characters (tab excepted):
// a CR or LF would otherwise let the value start a header of its own.
bool validHeaderValue(std::string_view v) {
    for (unsigned char c : v)
        if ((c < 0x20 && c != '\t') || c == 0x7f) return false;
    return true;
}

bool validHeaderName(std::string_view n) {
    if (n.empty()) return false;
    for (unsigned char c : n)
        if (!isTokenChar(c)) return false;
    return true;
}

constexpr std::string_view logRedirectRefused = "上游重定向到其他地址，已拒绝: %s";
constexpr std::string_view notAnHttpTarget = "（不是 http/https 地址）";

// The absolute URL a Location value leads to from `base`, resolved the way
// curl resolves it when it follows; empty when it cannot be.
std::string resolveLocation(const std::string& base, const std::string& location) {
    CURLU* u = curl_url();
    if (!u) return {};
    std::string out;
    if (curl_url_set(u, CURLUPART_URL, base.c_str(), 0) == CURLUE_OK &&
        curl_url_set(u, CURLUPART_URL, location.c_str(),
                     CURLU_NON_SUPPORT_SCHEME | CURLU_URLENCODE | CURLU_ALLOW_SPACE) == CURLUE_OK) {
        char* full = nullptr;
        if (curl_url_get(u, CURLUPART_URL, &full, 0) == CURLUE_OK && full) out = full;
        curl_free(full);
    }
    curl_url_cleanup(u);
    return out;
}

TransportFailure failureOf(CURLcode code) {
    switch (code) {
        case CURLE_OPERATION_TIMEDOUT: return TransportFailure::timedOut;
        case CURLE_COULDNT_RESOLVE_HOST: return TransportFailure::nameNotResolved;
        case CURLE_COULDNT_CONNECT: return TransportFailure::refused;
        case CURLE_PEER_FAILED_VERIFICATION:
        case CURLE_SSL_CACERT_BADFILE: return TransportFailure::certificate;
        case CURLE_SSL_CONNECT_ERROR: return TransportFailure::tls;
        default: return TransportFailure::other;
    }
}

// Only the scheme, host and port: a path or query may hold a token.
std::string originText(std::string_view url) {
    auto parsed = parseHttpUrl(url);
    if (!parsed) return std::string(notAnHttpTarget);
    return parsed->scheme + "://" + parsed->host + ":" + parsed->port;
}

}  // namespace

bool mayFollowRedirect(std::string_view from, std::string_view to) {
    const auto a = parseHttpUrl(from);
    const auto b = parseHttpUrl(to);
    if (!a || !b) return false;
    if (sameOrigin(*a, *b)) return true;
    return a->host == b->host && a->scheme == "http" && b->scheme == "https" &&
           (b->port == a->port || b->port == "443");
}

struct Transfer {
    ClientRequest req;
    ClientReply reply;
    CURL* easy = nullptr;
    curl_slist* headerList = nullptr;
    std::optional<asio::any_completion_handler<void(ClientReply)>> handler;
    // Header state of the reply now arriving (redirects and interim replies
    // come before the final one).
    int lineStatus = 0;
    bool sawLocation = false;
    std::string location;
    std::string refusedRedirect;  // origin of a redirect target refused
    bool headersDone = false;
    std::vector<std::pair<std::string, std::string>> headers;
    bool cancelled = false;  // the caller went away
    bool finished = false;
    char errbuf[CURL_ERROR_SIZE] = {};
};

namespace {

// Transfers under way in every loop's client; when the last one of a burst
// ends, the memory it took is given back (see returnWhenIdle).
std::atomic<int> transfersUnderWay{0};
constexpr auto idleBeforeReturn = std::chrono::seconds(1);

}  // namespace

class HttpClient::Impl : public std::enable_shared_from_this<HttpClient::Impl> {
public:
    Impl(asio::any_io_executor ex, std::chrono::milliseconds limit, EnvLookup env)
        : strand_(asio::make_strand(ex)), limit_(limit), env_(std::move(env)), idleTimer_(strand_) {}

    ~Impl() {
        transfersUnderWay.fetch_sub(static_cast<int>(transfers_.size()), std::memory_order_relaxed);
        for (auto& [easy, t] : transfers_) {
            multi_->remove(easy);
            curl_easy_cleanup(easy);
            curl_slist_free_all(t->headerList);
            t->easy = nullptr;
        }
        transfers_.clear();
        for (CURL* easy : spare_) curl_easy_cleanup(easy);
    }

    void start(const std::shared_ptr<Transfer>& t);

    std::chrono::milliseconds limit() const { return limit_; }
    asio::strand<asio::any_io_executor>& strand() { return strand_; }

private:
    static std::size_t onHeader(char* data, std::size_t size, std::size_t n, void* tp);
    static std::size_t onBody(char* data, std::size_t size, std::size_t n, void* tp);

    void cancelTransfer(const std::shared_ptr<Transfer>& t);
    void finish(const std::shared_ptr<Transfer>& t, CURLcode code);
    void complete(const std::shared_ptr<Transfer>& t);
    Result<void> configure(Transfer& t);

    void done(CURL* easy, CURLcode code);
    void returnWhenIdle();

    // Finished handles are reset and kept for the next transfers (a handle
    // holds many allocations of its own).
    CURL* takeEasy() {
        if (spare_.empty()) return curl_easy_init();
        CURL* easy = spare_.back();
        spare_.pop_back();
        return easy;
    }
    void keepEasy(CURL* easy) {
        if (spare_.size() >= maxSpareHandles) {
            curl_easy_cleanup(easy);
            return;
        }
        curl_easy_reset(easy);
        spare_.push_back(easy);
    }
    static constexpr std::size_t maxSpareHandles = 64;

    asio::strand<asio::any_io_executor> strand_;
    std::chrono::milliseconds limit_;
    EnvLookup env_;
    std::unordered_map<CURL*, std::shared_ptr<Transfer>> transfers_;
    std::shared_ptr<CurlMulti> multi_;
    std::vector<CURL*> spare_;
    asio::steady_timer idleTimer_;
};

// ---- transfers ----

std::size_t HttpClient::Impl::onHeader(char* data, std::size_t size, std::size_t n, void* tp) {
    auto* t = static_cast<Transfer*>(tp);
    const std::size_t total = size * n;
    std::string_view line(data, total);
    if (line.starts_with("HTTP/")) {
        t->lineStatus = 0;
        std::size_t sp = line.find(' ');
        if (sp != std::string_view::npos) {
            int code = 0;
            for (std::size_t i = sp + 1; i < line.size() && line[i] >= '0' && line[i] <= '9'; ++i)
                code = code * 10 + (line[i] - '0');
            t->lineStatus = code;
        }
        t->sawLocation = false;
        t->location.clear();
        t->headersDone = false;
        t->headers.clear();
        return total;
    }
    if (line == "\r\n" || line == "\n") {
        const int code = t->lineStatus;
        const bool interim = code >= 100 && code < 200;
        const bool followed = code >= 300 && code < 400 && t->sawLocation;
        if (followed && t->req.sameOriginRedirectsOnly) {
            // Judged before curl acts on the redirect; a short count ends
            // the transfer before anything goes to the target.
            char* current = nullptr;
            curl_easy_getinfo(t->easy, CURLINFO_EFFECTIVE_URL, &current);
            const std::string from = current ? current : t->req.url;
            const std::string to = resolveLocation(from, t->location);
            if (!mayFollowRedirect(from, to)) {
                t->refusedRedirect = originText(to);
                return 0;
            }
        }
        if (!interim && !followed) {
            t->headersDone = true;
            t->reply.status = code;
            t->reply.headers = t->headers;
        }
        return total;
    }
    std::size_t colon = line.find(':');
    if (colon != std::string_view::npos) {
        std::string_view name = line.substr(0, colon);
        std::string_view value = line.substr(colon + 1);
        while (!value.empty() && (value.back() == '\n' || value.back() == '\r')) value.remove_suffix(1);
        while (!value.empty() && (value.front() == ' ' || value.front() == '\t')) value.remove_prefix(1);
        if (asciiIEquals(name, "location")) {
            // curl follows the first Location of a reply.
            if (!t->sawLocation) {
                std::string_view target = value;
                while (!target.empty() && (target.back() == ' ' || target.back() == '\t')) target.remove_suffix(1);
                t->location = std::string(target);
            }
            t->sawLocation = true;
        }
        t->headers.emplace_back(std::string(name), std::string(value));
    }
    return total;
}

std::size_t HttpClient::Impl::onBody(char* data, std::size_t size, std::size_t n, void* tp) {
    auto* t = static_cast<Transfer*>(tp);
    const std::size_t total = size * n;
    if (!t->headersDone) return total;  // the body of a reply that is not the final one
    std::string& body = t->reply.body;
    const std::size_t room = t->req.maxBody - std::min(t->req.maxBody, body.size());
    if (total <= room) {
        body.append(data, total);
        return total;
    }
    // Past the cap: keep what fits and stop the transfer (a short count makes
    // curl abort it and drop its connection).
    body.append(data, room);
    t->reply.truncated = true;
    return room;
}

Result<void> HttpClient::Impl::configure(Transfer& t) {
    CURL* e = t.easy;
    curl_easy_setopt(e, CURLOPT_PRIVATE, &t);
    curl_easy_setopt(e, CURLOPT_ERRORBUFFER, t.errbuf);
    curl_easy_setopt(e, CURLOPT_NOSIGNAL, 1L);
    if (curl_easy_setopt(e, CURLOPT_URL, t.req.url.c_str()) != CURLE_OK) return Error{"URL 无法使用"};
    curl_easy_setopt(e, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(e, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(e, CURLOPT_FOLLOWLOCATION, 1L);
    curl_easy_setopt(e, CURLOPT_MAXREDIRS, 10L);
    // 0: a 301, 302 or 303 turns a POST into a GET without body; 307 and 308
    // always resend the method and body.
    curl_easy_setopt(e, CURLOPT_POSTREDIR, 0L);
    // The caller's deadline is curl's own time limit: no timer of ours per
    // transfer. A transfer that runs out is ended and its connection closed.
    auto limit = limit_;
    if (t.req.deadline != Clock::time_point::max()) {
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(t.req.deadline - Clock::now());
        limit = std::clamp(left, std::chrono::milliseconds(1), limit_);
    }
    curl_easy_setopt(e, CURLOPT_TIMEOUT_MS, static_cast<long>(limit.count()));
    curl_easy_setopt(e, CURLOPT_SSL_VERIFYPEER, 1L);
    curl_easy_setopt(e, CURLOPT_SSL_VERIFYHOST, 2L);
    // A proxy's CONNECT reply is not the server's reply.
    curl_easy_setopt(e, CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L);

    if (t.req.method == "POST") {
        curl_easy_setopt(e, CURLOPT_POST, 1L);
        curl_easy_setopt(e, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(t.req.body.size()));
        curl_easy_setopt(e, CURLOPT_POSTFIELDS, t.req.body.data());
    } else if (t.req.method == "GET") {
        curl_easy_setopt(e, CURLOPT_HTTPGET, 1L);
    } else {
        curl_easy_setopt(e, CURLOPT_CUSTOMREQUEST, t.req.method.c_str());
    }

    for (const auto& [name, value] : t.req.headers) {
        // "Name;" is curl's way of sending a header with an empty value.
        std::string line = value.empty() ? name + ";" : name + ": " + value;
        t.headerList = curl_slist_append(t.headerList, line.c_str());
    }
    // No "Expect: 100-continue" round trip for larger bodies.
    t.headerList = curl_slist_append(t.headerList, "Expect:");
    curl_easy_setopt(e, CURLOPT_HTTPHEADER, t.headerList);

    curl_easy_setopt(e, CURLOPT_HEADERFUNCTION, &Impl::onHeader);
    curl_easy_setopt(e, CURLOPT_HEADERDATA, &t);
    curl_easy_setopt(e, CURLOPT_WRITEFUNCTION, &Impl::onBody);
    curl_easy_setopt(e, CURLOPT_WRITEDATA, &t);

    // Set on every transfer, so that curl's own reading of the environment
    // (which skips upper-case HTTP_PROXY and proxies loopback) never applies.
    ProxyChoice proxy = chooseProxy(t.req.url, env_);
    curl_easy_setopt(e, CURLOPT_PROXY, proxy.proxy.c_str());
    curl_easy_setopt(e, CURLOPT_NOPROXY, proxy.noProxy.c_str());
    return {};
}

void HttpClient::Impl::start(const std::shared_ptr<Transfer>& t) {
    if (!multi_) {
        std::weak_ptr<Impl> weak = weak_from_this();
        multi_ = std::make_shared<CurlMulti>(strand_, [weak](CURL* easy, CURLcode code) {
            if (auto self = weak.lock()) self->done(easy, code);
        });
    }
    if (Clock::now() >= t->req.deadline || (t->req.cancel && t->req.cancel->cancelled())) {
        t->reply.outcome = ClientReply::Outcome::timedOut;
        t->reply.failure = t->req.cancel && t->req.cancel->cancelled() ? TransportFailure::cancelled
                                                                       : TransportFailure::timedOut;
        t->reply.error = "请求在发出前已结束";
        complete(t);
        return;
    }
    t->easy = takeEasy();
    if (!t->easy) {
        t->reply.outcome = ClientReply::Outcome::sendFailed;
        t->reply.error = "curl_easy_init failed";
        complete(t);
        return;
    }
    if (auto configured = configure(*t); !configured.ok()) {
        keepEasy(t->easy);
        curl_slist_free_all(t->headerList);
        t->easy = nullptr;
        t->headerList = nullptr;
        t->reply.outcome = ClientReply::Outcome::sendFailed;
        t->reply.error = configured.error().message();
        complete(t);
        return;
    }
    transfers_.emplace(t->easy, t);
    transfersUnderWay.fetch_add(1, std::memory_order_relaxed);

    if (t->req.cancel) {
        std::weak_ptr<Impl> weakSelf = weak_from_this();
        std::weak_ptr<Transfer> weakT = t;
        auto strand = strand_;
        t->req.cancel->onCancel([strand, weakSelf, weakT] {
            asio::post(strand, [weakSelf, weakT] {
                auto self = weakSelf.lock();
                auto tr = weakT.lock();
                if (!self || !tr) return;
                self->cancelTransfer(tr);
            });
        });
    }
    if (!multi_->add(t->easy)) finish(t, CURLE_FAILED_INIT);
}

void HttpClient::Impl::done(CURL* easy, CURLcode code) {
    auto it = transfers_.find(easy);
    if (it == transfers_.end()) return;
    auto t = it->second;
    finish(t, code);
}

// A second after the last transfer ended (its caller has read the reply and
// let go of it by then), and only when none has started since, the memory
// the burst took goes back to the system, on the blocking pool.
void HttpClient::Impl::returnWhenIdle() {
    idleTimer_.expires_after(idleBeforeReturn);
    idleTimer_.async_wait([](const boost::system::error_code& ec) {
        if (ec || transfersUnderWay.load(std::memory_order_relaxed) != 0) return;
        asio::post(blockingPool(), [] { returnFreedMemory(); });
    });
}

void HttpClient::Impl::cancelTransfer(const std::shared_ptr<Transfer>& t) {
    if (t->finished || !t->easy) return;
    t->cancelled = true;
    finish(t, CURLE_ABORTED_BY_CALLBACK);
}

void HttpClient::Impl::finish(const std::shared_ptr<Transfer>& t, CURLcode code) {
    if (t->finished) return;
    t->finished = true;
    using Outcome = ClientReply::Outcome;
    ClientReply& r = t->reply;
    if (t->cancelled) {
        // An abandoned connection is never put back in the pool: the far end
        // must see it close.
        curl_easy_setopt(t->easy, CURLOPT_FORBID_REUSE, 1L);
    }
    multi_->remove(t->easy);
    if (transfers_.erase(t->easy) > 0 && transfersUnderWay.fetch_sub(1, std::memory_order_relaxed) == 1) {
        returnWhenIdle();
    }

    if (code == CURLE_OK && !t->headersDone && t->lineStatus > 0) {
        // A 3xx with a Location that curl chose not to follow is the final reply.
        t->headersDone = true;
        r.status = t->lineStatus;
        r.headers = t->headers;
    }
    if (code == CURLE_OK && t->headersDone) {
        r.outcome = Outcome::ok;
    } else if (code == CURLE_WRITE_ERROR && r.truncated) {
        r.outcome = Outcome::ok;
    } else if (t->cancelled || code == CURLE_OPERATION_TIMEDOUT) {
        r.outcome = t->headersDone ? Outcome::readFailed : Outcome::timedOut;
    } else {
        r.outcome = t->headersDone ? Outcome::readFailed : Outcome::sendFailed;
    }
    if (r.ok()) {
        r.failure = TransportFailure::none;
    } else {
        r.failure = t->cancelled                     ? TransportFailure::cancelled
                    : r.outcome == Outcome::timedOut ? TransportFailure::timedOut
                                                     : failureOf(code);
        if (t->cancelled) {
            r.error = "cancelled";
        } else {
            r.error = curl_easy_strerror(code);
            if (t->errbuf[0] != '\0') r.error += std::string(": ") + t->errbuf;
        }
        if (code == CURLE_OK) r.error = "reply ended without a final status";
        if (!t->refusedRedirect.empty()) {
            r.refusedRedirect = t->refusedRedirect;
            r.error = "redirect to another server refused: " + r.refusedRedirect;
            logf(logRedirectRefused, r.refusedRedirect);
        }
    }
    if (!t->headersDone) {
        r.status = 0;
        r.headers.clear();
    }

    keepEasy(t->easy);
    curl_slist_free_all(t->headerList);
    t->easy = nullptr;
    t->headerList = nullptr;
    complete(t);
}

void HttpClient::Impl::complete(const std::shared_ptr<Transfer>& t) {
    if (!t->handler) return;
    auto handler = std::move(*t->handler);
    t->handler.reset();
    // Resume the caller on its own executor, never inside the strand.
    auto ex = asio::prefer(asio::get_associated_executor(handler, strand_.get_inner_executor()),
                           asio::execution::blocking.never);
    ex.execute([handler = std::move(handler), reply = std::move(t->reply)]() mutable {
        std::move(handler)(std::move(reply));
    });
}

// ---- one Impl per loop ----

class HttpClient::Loops {
public:
    Loops(std::chrono::milliseconds limit, EnvLookup env, Result<void> started)
        : limit_(limit), env_(std::move(env)), started_(std::move(started)) {}

    // The Impl of the loop that runs `ex`, made on its first call. Each one
    // keeps a strand, so a loop run by several threads is served safely too.
    std::shared_ptr<Impl> of(const asio::any_io_executor& ex) {
        const asio::execution_context* loop = &asio::query(ex, asio::execution::context);
        std::lock_guard lock(mu_);
        for (const auto& [known, impl] : impls_) {
            if (known == loop) return impl;
        }
        impls_.emplace_back(loop, std::make_shared<Impl>(ex, limit_, env_));
        return impls_.back().second;
    }

    std::chrono::milliseconds limit() const { return limit_; }
    // Why the library could not start; empty when it did.
    const Result<void>& started() const { return started_; }

private:
    std::chrono::milliseconds limit_;
    EnvLookup env_;
    Result<void> started_;  // whether the library could start
    std::mutex mu_;
    std::vector<std::pair<const asio::execution_context*, std::shared_ptr<Impl>>> impls_;
};

// ---- the public face ----

HttpClient::HttpClient(asio::any_io_executor ex, std::chrono::milliseconds overallLimit, EnvLookup env,
                       LibraryStart start)
    : loops_(std::make_shared<Loops>(overallLimit, env ? std::move(env) : EnvLookup(processEnv),
                                     start ? start() : startCurl())) {
    loops_->of(ex);
}

HttpClient::~HttpClient() = default;

std::chrono::milliseconds HttpClient::overallLimit() const { return loops_->limit(); }

bool HttpClient::started() const { return loops_->started().ok(); }

asio::awaitable<ClientReply> HttpClient::send(ClientRequest req) {
    for (const auto& [name, value] : req.headers) {
        if (!validHeaderName(name) || !validHeaderValue(value)) {
            ClientReply r;
            r.outcome = ClientReply::Outcome::sendFailed;
            r.error = "invalid header field \"" + (validHeaderName(name) ? name : std::string("?")) + "\"";
            co_return r;
        }
    }
    if (const Result<void>& started = loops_->started(); !started.ok()) {
        ClientReply r;
        r.outcome = ClientReply::Outcome::sendFailed;
        r.failure = TransportFailure::clientUnavailable;
        r.error = "the HTTP client could not start: " + started.error().message();
        co_return r;
    }
    // Built before the co_await, and the initiation kept in a named local:
    // temporaries with captures inside a co_await expression are not safe
    // with every compiler in use.
    auto impl = loops_->of(co_await asio::this_coro::executor);
    auto t = std::make_shared<Transfer>();
    t->req = std::move(req);
    auto initiate = [impl, t](auto handler) {
        t->handler.emplace(std::move(handler));
        asio::dispatch(impl->strand(), [impl, t] { impl->start(t); });
    };
    ClientReply reply = co_await asio::async_initiate<decltype(asio::use_awaitable), void(ClientReply)>(
        initiate, asio::use_awaitable);
    co_return reply;
}

}  // namespace melvo
