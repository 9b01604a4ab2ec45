/*
 * Plays a scripted HTTP/1.1 server on loopback. An accept thread gives each accepted connection a
 * thread running serve(), which reads a request, records it, gets an answer from nextReply() and
 * acts it out, looping while the connection is kept alive. Test code and these threads share the
 * request log, reply queue, connection list and counters under mu_, and changed_ wakes waiting
 * tests when those grow. Shutdown depends on order: sockets are shut down to unblock the threads,
 * the threads are joined, and then the descriptors are closed.
 */
#include "support/fake_model_server.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>

#include "core/json_writer.hpp"
#include "core/text.hpp"

namespace melvo::testing {

namespace {

using Clock = std::chrono::steady_clock;

// Folds A to Z and leaves other bytes alone, so header comparisons do not depend on the locale.
std::string lowerAscii(std::string_view s) {
    std::string out(s);
    for (char& c : out)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return out;
}

// A status not listed still yields a well-formed status line: 418 goes out as "HTTP/1.1 418
// Status".
const char* reasonPhrase(int status) {
    switch (status) {
        case 200: return "OK";
        case 301: return "Moved Permanently";
        case 302: return "Found";
        case 303: return "See Other";
        case 307: return "Temporary Redirect";
        case 308: return "Permanent Redirect";
        case 400: return "Bad Request";
        case 401: return "Unauthorized";
        case 404: return "Not Found";
        case 429: return "Too Many Requests";
        case 500: return "Internal Server Error";
        case 503: return "Service Unavailable";
        default: return "Status";
    }
}

}  // namespace

// Shared by connections_ and the serving thread. The descriptor stays open until the destructor
// closes it, so a shutdown there cannot hit a number the system has since reused.
struct FakeModelServer::Connection {
    int fd = -1;
    int number = 0;
    std::string pending;  // bytes read past the previous request
};

// ---- RecordedRequest ----

bool RecordedRequest::has(std::string_view name) const {
    for (const auto& [n, v] : headers)
        if (lowerAscii(n) == lowerAscii(name)) return true;
    return false;
}

// A header sent with an empty value gives the same result as a missing one; has() tells them
// apart.
std::string RecordedRequest::header(std::string_view name) const {
    for (const auto& [n, v] : headers)
        if (lowerAscii(n) == lowerAscii(name)) return v;
    return {};
}

// ---- ScriptedReply ----

ScriptedReply ScriptedReply::json(int status, std::string body) {
    ScriptedReply r;
    r.status = status;
    r.body = std::move(body);
    return r;
}

ScriptedReply ScriptedReply::openAiText(std::string_view text) {
    // The literal stops where the content value begins, because appendQuoted supplies the quotes
    // as well as the text. The closing part then ends the message, the choice, the array and the
    // root object.
    std::string body = R"({"id":"x","choices":[{"index":0,"message":{"role":"assistant","content":)";
    json::appendQuoted(body, text);
    body += "}}]}";
    return json(200, std::move(body));
}

ScriptedReply ScriptedReply::anthropicText(std::string_view text) {
    std::string body = R"({"id":"x","type":"message","content":[{"type":"text","text":)";
    json::appendQuoted(body, text);
    body += "}]}";
    return json(200, std::move(body));
}

ScriptedReply ScriptedReply::redirect(int status, std::string location) {
    ScriptedReply r;
    r.status = status;
    // The body stays empty, so serve() adds "Content-Length: 0"; naming a Content-Type here keeps
    // it from adding the JSON one.
    r.headers.emplace_back("Location", std::move(location));
    r.headers.emplace_back("Content-Type", "text/plain");
    return r;
}

ScriptedReply ScriptedReply::of(Kind kind) {
    ScriptedReply r;
    r.kind = kind;
    return r;
}

// ---- the server ----

FakeModelServer::FakeModelServer() : default_(ScriptedReply::openAiText("")) {
    listenFd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (listenFd_ < 0) throw std::runtime_error("fake model server: socket");
    int one = 1;
    ::setsockopt(listenFd_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // Port 0 lets the kernel pick a free port; getsockname below reads back which one it was.
    addr.sin_port = 0;
    if (::bind(listenFd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(listenFd_, 1024) != 0)
        throw std::runtime_error("fake model server: bind/listen");
    socklen_t len = sizeof addr;
    ::getsockname(listenFd_, reinterpret_cast<sockaddr*>(&addr), &len);
    port_ = ntohs(addr.sin_port);
    // Started last, when the socket is listening and port_ is set.
    acceptThread_ = std::thread([this] { acceptLoop(); });
}

FakeModelServer::~FakeModelServer() {
    std::vector<std::thread> threads;
    {
        std::lock_guard lock(mu_);
        // Set under the same lock acceptLoop holds to register a connection, so a connection is
        // either in the list for the sweep below or turned away by acceptLoop.
        stopping_ = true;
        // shutdown rather than close: it wakes a thread blocked in recv, send or poll while the
        // descriptor number stays reserved.
        for (auto& c : connections_) ::shutdown(c->fd, SHUT_RDWR);
    }
    ::shutdown(listenFd_, SHUT_RDWR);
    // The shutdown of the listening socket makes the blocked accept4 fail, which ends acceptLoop.
    // After this join no new serving threads can appear.
    if (acceptThread_.joinable()) acceptThread_.join();
    {
        std::lock_guard lock(mu_);
        // Moved out so that the joins below run without mu_; serve() needs that lock to finish,
        // and joining while holding it would deadlock.
        threads.swap(threads_);
        // Connections accepted after the sweep above.
        for (auto& c : connections_) ::shutdown(c->fd, SHUT_RDWR);
    }
    for (auto& t : threads) t.join();
    for (auto& c : connections_) ::close(c->fd);
    ::close(listenFd_);
}

// Nothing is put between port and path, so path has to bring its own leading slash.
std::string FakeModelServer::url(std::string_view path) const {
    return "http://127.0.0.1:" + std::to_string(port_) + std::string(path);
}

void FakeModelServer::enqueue(ScriptedReply reply) {
    std::lock_guard lock(mu_);
    queue_.push_back(std::move(reply));
}

void FakeModelServer::setDefault(ScriptedReply reply) {
    std::lock_guard lock(mu_);
    default_ = std::move(reply);
}

// While a handler is set, queued replies are not used up; setting an empty function goes back to
// the queue.
void FakeModelServer::setHandler(std::function<ScriptedReply(const RecordedRequest&)> handler) {
    std::lock_guard lock(mu_);
    handler_ = std::move(handler);
}

// Returns a copy, so a test can inspect it while serving threads go on recording.
std::vector<RecordedRequest> FakeModelServer::requests() const {
    std::lock_guard lock(mu_);
    return requests_;
}

std::size_t FakeModelServer::requestCount() const {
    std::lock_guard lock(mu_);
    return requests_.size();
}

bool FakeModelServer::waitForRequests(std::size_t n, std::chrono::milliseconds timeout) const {
    std::unique_lock lock(mu_);
    // The condition is tested before waiting, so a count already reached returns at once; false
    // means the time ran out first.
    return changed_.wait_for(lock, timeout, [&] { return requests_.size() >= n; });
}

std::size_t FakeModelServer::connectionsAccepted() const {
    std::lock_guard lock(mu_);
    // Entries stay in the list after their connection ends, so this counts finished connections
    // too.
    return connections_.size();
}

std::size_t FakeModelServer::connectionsClosedByClient() const {
    std::lock_guard lock(mu_);
    return closedByClient_;
}

bool FakeModelServer::waitForClientClose(std::size_t n, std::chrono::milliseconds timeout) const {
    std::unique_lock lock(mu_);
    return changed_.wait_for(lock, timeout, [&] { return closedByClient_ >= n; });
}

ScriptedReply FakeModelServer::nextReply(const RecordedRequest& req) {
    std::function<ScriptedReply(const RecordedRequest&)> handler;
    {
        std::lock_guard lock(mu_);
        if (!handler_) {
            // queueNext_ is a cursor and entries stay in place. With two replies queued, the first
            // two requests take them and the third gets default_.
            if (queueNext_ < queue_.size()) return queue_[queueNext_++];
            return default_;
        }
        handler = handler_;
    }
    // Called on a copy without mu_, so a handler may block or call back into the server. Several
    // connections can run it at the same time, so it must guard any state of its own.
    return handler(req);
}

void FakeModelServer::acceptLoop() {
    for (int number = 1;; ++number) {
        int fd = ::accept4(listenFd_, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0) {
            // An interrupted call or a client that gave up before being accepted does not stop the
            // server. Other errors do, including the one caused by the destructor's shutdown.
            if (errno == EINTR || errno == ECONNABORTED) continue;
            return;
        }
        // Without TCP_NODELAY the kernel could hold back small pieces and merge them, which would
        // blur the timing of dripped replies.
        int one = 1;
        ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
        auto conn = std::make_shared<Connection>();
        conn->fd = fd;
        conn->number = number;
        // Held over both the stopping_ test and the registration, so that the destructor cannot
        // slip in between them.
        std::lock_guard lock(mu_);
        if (stopping_) {
            ::close(fd);
            return;
        }
        connections_.push_back(conn);
        threads_.emplace_back([this, conn] { serve(conn); });
        changed_.notify_all();
    }
}

namespace {

enum class Wait { elapsed, peerClosed, stopped };

// Waits for `d` (or forever when d is negative) unless the peer closes the
// connection first. Bytes that arrive meanwhile are kept in `pending`.
Wait waitUnlessClosed(int fd, std::string& pending, std::chrono::milliseconds d, const bool& stopping,
                      std::mutex& mu) {
    const auto end = Clock::now() + d;
    for (;;) {
        {
            // stopping refers to a member guarded by mu, so it is read afresh under the lock on
            // each pass.
            std::lock_guard lock(mu);
            if (stopping) return Wait::stopped;
        }
        // The cap bounds how long a change of stopping goes unnoticed. A 450 ms delay polls for up
        // to 200, 200 and then about 50 ms.
        int ms = 200;
        if (d.count() >= 0) {
            auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - Clock::now()).count();
            if (left <= 0) return Wait::elapsed;
            ms = static_cast<int>(std::min<long long>(left, 200));
        }
        pollfd p{fd, POLLIN | POLLRDHUP, 0};
        int n = ::poll(&p, 1, ms);
        if (n <= 0) continue;
        char buf[4096];
        ssize_t got = ::recv(fd, buf, sizeof buf, 0);
        // Covers both an orderly close (0) and a reset (negative). A client that shuts down just
        // its sending side counts as closed too.
        if (got <= 0) return Wait::peerClosed;
        pending.append(buf, static_cast<std::size_t>(got));
    }
}

bool sendAll(int fd, std::string_view data) {
    while (!data.empty()) {
        // MSG_NOSIGNAL turns a write to a closed connection into an error return; otherwise
        // SIGPIPE could end the whole test process.
        ssize_t n = ::send(fd, data.data(), data.size(), MSG_NOSIGNAL);
        if (n < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        data.remove_prefix(static_cast<std::size_t>(n));
    }
    return true;
}

}  // namespace

// Runs on the connection's own thread. Each pass of the main loop handles one request, and leaving
// the loop ends the connection through the common code at the bottom. peerClosed records whether
// the client was the one to end it.
void FakeModelServer::serve(std::shared_ptr<Connection> conn) {
    const int fd = conn->fd;
    // Bytes beyond the current request stay here for the next pass, so pipelined requests are
    // answered in order.
    std::string& buf = conn->pending;
    bool peerClosed = false;

    // False means the stream ended or failed. There is no time-out: an idle connection blocks here
    // until the client acts or the destructor shuts the socket down.
    auto readMore = [&]() -> bool {
        char chunk[16384];
        for (;;) {
            ssize_t n = ::recv(fd, chunk, sizeof chunk, 0);
            if (n > 0) {
                buf.append(chunk, static_cast<std::size_t>(n));
                return true;
            }
            if (n < 0 && errno == EINTR) continue;
            return false;
        }
    };

    for (;;) {
        // The head.
        std::size_t headEnd;
        while ((headEnd = buf.find("\r\n\r\n")) == std::string::npos) {
            if (!readMore()) {
                peerClosed = true;
                break;
            }
        }
        if (peerClosed) break;

        RecordedRequest req;
        req.connection = conn->number;
        // The +2 keeps the line break of the last header but not the blank line. For "GET /
        // HTTP/1.1", "A: b" and the blank line, headEnd is 20, rawHead takes 22 bytes and the
        // erase below removes 24.
        req.rawHead = buf.substr(0, headEnd + 2);
        // A view into buf: whatever is kept from it must be copied before buf is erased or grows.
        std::string_view head(buf.data(), headEnd);
        std::size_t lineEnd = head.find("\r\n");
        std::string_view line = head.substr(0, lineEnd);
        std::size_t sp1 = line.find(' ');
        // Splitting at the first and last space leaves any spaces between them in the target.
        // "POST /v1 HTTP/1.1" has them at 4 and 8, giving "/v1". With fewer than two spaces the
        // three fields stay empty.
        std::size_t sp2 = line.rfind(' ');
        if (sp1 != std::string_view::npos && sp2 > sp1) {
            req.method = std::string(line.substr(0, sp1));
            req.target = std::string(line.substr(sp1 + 1, sp2 - sp1 - 1));
            req.version = std::string(line.substr(sp2 + 1));
        }
        std::size_t contentLength = 0;
        bool chunked = false;
        std::size_t pos = lineEnd == std::string_view::npos ? head.size() : lineEnd + 2;
        while (pos < head.size()) {
            std::size_t e = head.find("\r\n", pos);
            // The last header line has no line break inside head, so it runs to the end.
            if (e == std::string_view::npos) e = head.size();
            std::string_view h = head.substr(pos, e - pos);
            std::size_t colon = h.find(':');
            if (colon != std::string_view::npos) {
                std::string name(h.substr(0, colon));
                std::string value(trimSpace(h.substr(colon + 1)));
                if (lowerAscii(name) == "content-length") contentLength = std::stoull(value);
                // A substring match, so "gzip, chunked" counts as well. Chunked framing then wins
                // over any Content-Length.
                if (lowerAscii(name) == "transfer-encoding" && lowerAscii(value).find("chunked") != std::string::npos)
                    chunked = true;
                req.headers.emplace_back(std::move(name), std::move(value));
            }
            pos = e + 2;
        }
        buf.erase(0, headEnd + 4);

        // The body (Content-Length, or chunked without trailers).
        if (chunked) {
            for (;;) {
                std::size_t e;
                while ((e = buf.find("\r\n")) == std::string::npos)
                    if (!readMore()) break;
                // The break above leaves just the inner loop, so e still being npos is how a lost
                // connection shows here.
                if (e == std::string::npos) {
                    peerClosed = true;
                    break;
                }
                // The size is hexadecimal, and parsing stops at the first other character, so
                // "1a;x=1" gives 26.
                std::size_t size = std::stoull(buf.substr(0, e), nullptr, 16);
                // Waits for size line, line break, data and closing line break. A chunk "5"
                // holding "hello" has e = 1 and needs 1 + 2 + 5 + 2 = 10 bytes.
                while (buf.size() < e + 2 + size + 2)
                    if (!readMore()) break;
                if (buf.size() < e + 2 + size + 2) {
                    peerClosed = true;
                    break;
                }
                req.body.append(buf, e + 2, size);
                buf.erase(0, e + 2 + size + 2);
                if (size == 0) break;
            }
        } else {
            while (buf.size() < contentLength)
                if (!readMore()) break;
            if (buf.size() < contentLength) peerClosed = true;
            // A body cut short by the client is still recorded, with as much as arrived.
            req.body = buf.substr(0, std::min(contentLength, buf.size()));
            buf.erase(0, req.body.size());
        }

        {
            // Recorded before a reply is chosen, so a test can wait for a request that will be
            // delayed or never answered, and a handler already finds it in requests().
            std::lock_guard lock(mu_);
            requests_.push_back(req);
            changed_.notify_all();
        }
        // A request cut off in its body uses up no scripted reply.
        if (peerClosed) break;

        ScriptedReply reply = nextReply(req);
        // Comes before the kind is looked at, so a delay also holds back a reset or a close.
        if (reply.delay.count() > 0) {
            Wait w = waitUnlessClosed(fd, buf, reply.delay, stopping_, mu_);
            if (w == Wait::peerClosed) peerClosed = true;
            if (w != Wait::elapsed) break;
        }

        if (reply.kind == ScriptedReply::Kind::reset) {
            linger l{1, 0};
            ::setsockopt(fd, SOL_SOCKET, SO_LINGER, &l, sizeof l);
            ::shutdown(fd, SHUT_RDWR);
            break;
        }
        if (reply.kind == ScriptedReply::Kind::close) break;
        if (reply.kind == ScriptedReply::Kind::hang) {
            // Bytes arriving during this wait are kept but not parsed, so further requests on the
            // connection are not recorded.
            if (waitUnlessClosed(fd, buf, std::chrono::milliseconds(-1), stopping_, mu_) == Wait::peerClosed)
                peerClosed = true;
            break;
        }

        std::string out = "HTTP/1.1 " + std::to_string(reply.status) + " " + reasonPhrase(reply.status) + "\r\n";
        // Scripted headers take precedence over the generated ones. A scripted Content-Length goes
        // out as given, even if it differs from the body.
        bool hasType = false, hasLength = false;
        for (const auto& [n, v] : reply.headers) {
            if (lowerAscii(n) == "content-type") hasType = true;
            if (lowerAscii(n) == "content-length") hasLength = true;
            out += n + ": " + v + "\r\n";
        }
        if (!hasType) out += "Content-Type: application/json\r\n";
        if (reply.kind == ScriptedReply::Kind::endless) {
            out += "Transfer-Encoding: chunked\r\n\r\n";
            // An empty piece would be a chunk of size 0, which marks the end of a chunked body.
            if (reply.body.empty()) reply.body = "x";
            char size[32];
            std::snprintf(size, sizeof size, "%zx\r\n", reply.body.size());
            std::string piece = std::string(size) + reply.body + "\r\n";
            // Whole pieces are joined to save calls. With body "x" a piece is 6 bytes, so 10923 of
            // them make a burst of 65538.
            std::string burst;
            while (burst.size() < 65536) burst += piece;
            if (!sendAll(fd, out)) break;
            // Blocks while the client reads slowly; a client that leaves or the destructor's
            // shutdown makes the send fail.
            while (sendAll(fd, burst)) {
                std::lock_guard lock(mu_);
                if (stopping_) break;
            }
            peerClosed = true;  // sending fails only once the client has gone
            break;
        }
        if (!hasLength) {
            // For headersThenHang the header promises more than is sent: a 5-byte body declares
            // 1048581 by default, so the client keeps waiting for the rest.
            std::size_t declared = reply.body.size();
            if (reply.kind == ScriptedReply::Kind::headersThenHang)
                declared = reply.declaredLength.value_or(reply.body.size() + 1048576);
            out += "Content-Length: " + std::to_string(declared) + "\r\n";
        }
        if (reply.closeAfter) out += "Connection: close\r\n";
        out += "\r\n";

        bool sent = true;
        if (reply.dripBytes == 0) {
            sent = sendAll(fd, out + reply.body);
        } else {
            sent = sendAll(fd, out);
            // A 10-byte body with dripBytes 4 goes out as 4, 4 and 2 bytes, with a wait before the
            // second and third piece; substr trims the last one.
            for (std::size_t at = 0; sent && at < reply.body.size(); at += reply.dripBytes) {
                if (at > 0) {
                    Wait w = waitUnlessClosed(fd, buf, reply.dripInterval, stopping_, mu_);
                    if (w == Wait::peerClosed) peerClosed = true;
                    if (w != Wait::elapsed) {
                        sent = false;
                        break;
                    }
                }
                sent = sendAll(fd, std::string_view(reply.body).substr(at, reply.dripBytes));
            }
        }
        if (!sent) {
            peerClosed = true;
            break;
        }
        if (reply.kind == ScriptedReply::Kind::headersThenHang) {
            if (waitUnlessClosed(fd, buf, std::chrono::milliseconds(-1), stopping_, mu_) == Wait::peerClosed)
                peerClosed = true;
            break;
        }
        // Closing just the sending side shows the client the end of the reply, while the open
        // receiving side still lets the server see the client close.
        if (reply.closeAfter) {
            ::shutdown(fd, SHUT_WR);
            if (waitUnlessClosed(fd, buf, std::chrono::milliseconds(-1), stopping_, mu_) == Wait::peerClosed)
                peerClosed = true;
            break;
        }
    }

    std::lock_guard lock(mu_);
    // The destructor's shutdown looks like a client close to recv, so endings during the stop are
    // not counted.
    if (peerClosed && !stopping_) ++closedByClient_;
    ::shutdown(fd, SHUT_RDWR);
    changed_.notify_all();
}

}  // namespace melvo::testing
