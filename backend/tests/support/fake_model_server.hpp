#pragma once
// The test suite's stand-in for a chat-model API (and for a forward proxy):
// a plain HTTP/1.1 server on 127.0.0.1 that records every request as it
// arrived and answers with scripted replies: a status and body, a delay, a
// slow drip, a reset, a redirect, a reply that never ends or never comes.
// It also tells when the client closed a connection.
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

namespace melvo::testing {

struct RecordedRequest {
    std::string method;
    std::string target;   // as on the request line (absolute form when sent to a proxy)
    std::string version;  // "HTTP/1.1"
    std::vector<std::pair<std::string, std::string>> headers;  // in arrival order, names as sent
    std::string body;     // raw bytes
    std::string rawHead;  // request line and header lines exactly as received
    int connection = 0;   // 1-based number of the connection it came on

    bool has(std::string_view name) const;
    std::string header(std::string_view name) const;  // first value; empty when absent
};

struct ScriptedReply {
    enum class Kind {
        reply,             // status line, headers, body
        reset,             // the connection is reset (RST) instead of answering
        close,             // the connection is closed (FIN) instead of answering
        hang,              // no answer at all; the connection stays open until the client leaves
        headersThenHang,   // the headers (declaring the whole body) and `body`, then nothing more
        endless,           // a chunked body of `body` repeated until the client leaves
    };
    Kind kind = Kind::reply;
    int status = 200;
    std::string body;
    // Sent after the status line; Content-Type "application/json" and
    // Content-Length are added unless given here.
    std::vector<std::pair<std::string, std::string>> headers;
    std::chrono::milliseconds delay{0};  // before anything is sent
    // Drip: the body goes out in pieces of dripBytes, dripInterval apart.
    std::size_t dripBytes = 0;
    std::chrono::milliseconds dripInterval{0};
    // For headersThenHang: the length the headers declare (default: body + 1 MiB).
    std::optional<std::size_t> declaredLength;
    bool closeAfter = false;  // close the connection after the reply

    static ScriptedReply json(int status, std::string body);
    static ScriptedReply openAiText(std::string_view text);     // 200 with one choice holding text
    static ScriptedReply anthropicText(std::string_view text);  // 200 with one content block
    static ScriptedReply redirect(int status, std::string location);
    static ScriptedReply of(Kind kind);
};

class FakeModelServer {
public:
    FakeModelServer();  // listens on 127.0.0.1 on a free port
    ~FakeModelServer();
    FakeModelServer(const FakeModelServer&) = delete;
    FakeModelServer& operator=(const FakeModelServer&) = delete;

    int port() const { return port_; }
    // "http://127.0.0.1:<port>" followed by path.
    std::string url(std::string_view path = "/v1/chat/completions") const;

    // Replies are taken from the handler when one is set, else from the queue
    // in order, else the default (an empty OpenAI-compatible text).
    void enqueue(ScriptedReply reply);
    void setDefault(ScriptedReply reply);
    void setHandler(std::function<ScriptedReply(const RecordedRequest&)> handler);

    std::vector<RecordedRequest> requests() const;
    std::size_t requestCount() const;
    bool waitForRequests(std::size_t n, std::chrono::milliseconds timeout = std::chrono::seconds(5)) const;

    std::size_t connectionsAccepted() const;
    // Connections whose client closed (or reset) them.
    std::size_t connectionsClosedByClient() const;
    bool waitForClientClose(std::size_t n, std::chrono::milliseconds timeout = std::chrono::seconds(5)) const;

private:
    struct Connection;
    void acceptLoop();
    void serve(std::shared_ptr<Connection> conn);
    ScriptedReply nextReply(const RecordedRequest& req);

    int listenFd_ = -1;
    int port_ = 0;
    std::thread acceptThread_;
    mutable std::mutex mu_;
    mutable std::condition_variable changed_;
    bool stopping_ = false;
    std::vector<RecordedRequest> requests_;
    std::vector<ScriptedReply> queue_;
    std::size_t queueNext_ = 0;
    ScriptedReply default_;
    std::function<ScriptedReply(const RecordedRequest&)> handler_;
    std::vector<std::shared_ptr<Connection>> connections_;
    std::vector<std::thread> threads_;
    std::size_t closedByClient_ = 0;
};

}  // namespace melvo::testing
