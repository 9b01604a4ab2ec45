// The settings page's connection checks must say what happened: a model that
// only reasons answers nothing, a check cut by a stop says the service is
// stopping, and a plain-http suggestion that would carry the key across the
// internet says so (while the stored key never goes over it).
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <mutex>
#include <string>
#include <thread>

#include "core/json_reader.hpp"
#include "support/config_fixture.hpp"
#include "support/fake_model_server.hpp"

namespace melvo::testing {
namespace {

using namespace std::chrono_literals;

// Compared as the whole text of suggestionWarning, while the stopping text below is only looked
// for inside a longer message.
constexpr std::string_view clearTextWarning = "这个地址不加密，API Key 会以明文传出";
constexpr std::string_view stopping = "服务正在停止";

HttpReply post(int port, std::string_view path, const std::string& body) {
    return request(port, "POST", path, {{"Content-Type", "application/json"}}, body);
}

// The values are pasted into the JSON unescaped, so none may hold a quote or a backslash. An empty
// key is sent as "apiKey":"", which the stored-key test uses to ask for the key in config.json.
std::string aiBody(const std::string& url, const std::string& key, const std::string& model = "m") {
    return R"({"provider":"openai","apiUrl":")" + url + R"(","apiKey":")" + key + R"(","model":")" + model + R"("})";
}

// A server that speaks plain http only: whatever comes (a TLS handshake
// included) is answered with a 400 and the connection closed, the way a
// plain-http server answers https. As a proxy it first accepts a CONNECT,
// so that any host name leads here. Keeps every byte it received.
class PlainHttpOnly {
public:
    // The thread starts in the body, not in the initializer list, because mu_ and received_ are
    // declared after thread_ and must exist before serve uses them.
    explicit PlainHttpOnly(bool proxy = false) : proxy_(proxy), fd_(listenOnLoopback(16, port_)) {
        thread_ = std::thread([this] {
            for (;;) {
                // Connections are served one at a time; a second client waits in the listen queue
                // until serve returns. A negative result, as after the destructor's shutdown, ends
                // the thread.
                const int c = ::accept(fd_, nullptr, nullptr);
                if (c < 0) return;
                serve(c);
                ::close(c);
            }
        });
    }
    // The order matters: the descriptor is closed only after the join, so the thread never calls
    // accept on a number that was already released and perhaps reused.
    ~PlainHttpOnly() {
        ::shutdown(fd_, SHUT_RDWR);  // wakes the accept
        thread_.join();
        ::close(fd_);
    }
    int port() const { return port_; }
    std::string received() const {
        std::lock_guard lock(mu_);
        return received_;
    }

private:
    // Does a single recv, so a longer message may come back in pieces. Closed, failed and
    // timed-out reads all give an empty string. The lock is taken after the recv, so received()
    // never waits for the network.
    std::string readSome(int c) {
        char buf[16384];
        // Five seconds for each read, so that a client that stays silent cannot hold the only
        // thread, and with it the destructor's join, forever.
        timeval tv{5, 0};
        ::setsockopt(c, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
        const ssize_t n = ::recv(c, buf, sizeof buf, 0);
        std::string got = n > 0 ? std::string(buf, static_cast<std::size_t>(n)) : std::string();
        std::lock_guard lock(mu_);
        received_ += got;
        return got;
    }
    // In proxy mode the first read is the CONNECT request and the next one, after the 200, is the
    // client's TLS hello. Both modes then end the same way, with a plain 400 where the client
    // expects TLS.
    void serve(int c) {
        std::string got = readSome(c);
        if (proxy_ && got.starts_with("CONNECT ")) {
            // The CONNECT head may arrive split over several reads; the tunnel is confirmed only
            // after its blank line.
            while (got.find("\r\n\r\n") == std::string::npos) {
                const std::string more = readSome(c);
                if (more.empty()) return;
                got += more;
            }
            sendAll(c, "HTTP/1.1 200 Connection established\r\n\r\n");
            got = readSome(c);
        }
        if (!got.empty()) sendAll(c, "HTTP/1.1 400 Bad Request\r\nContent-Length: 0\r\nConnection: close\r\n\r\n");
    }

    bool proxy_;
    // Must stay declared before fd_: members are initialised in this order, and the listen call in
    // fd_'s initializer fills in the port. Declared after it, the 0 here would wipe that port out.
    int port_ = 0;
    int fd_;
    std::thread thread_;
    // Guards received_, which the server thread appends to while a test may read it; mutable so
    // that the const received() can lock it.
    mutable std::mutex mu_;
    std::string received_;
};

TEST(CheckWords, AModelThatSpendsItsWholeBudgetOnReasoningAnsweredNothing) {
    FakeModelServer model;
    // The model list names o1, so the check goes on to a chat. Each chat reply has empty content,
    // some reasoning and finish_reason "length".
    model.setHandler([](const RecordedRequest& r) {
        if (r.target == "/v1/models") return ScriptedReply::json(200, R"({"data":[{"id":"o1"}]})");
        return ScriptedReply::json(
            200, R"({"choices":[{"message":{"content":"","reasoning_content":"想一想……"},"finish_reason":"length"}]})");
    });
    Service svc;
    ASSERT_TRUE(svc.started());
    const HttpReply r = post(svc.port(), "/api/config/test-ai", aiBody(model.url(), "sk-typed", "o1"));
    ASSERT_EQ(r.status, 200) << r.body;
    EXPECT_EQ(field(r, "ok"), "false") << r.body;
    EXPECT_EQ(field(r, "message"), "模型 o1 没有给出回答：输出额度都用在了推理上。");
    // It was asked again with the larger budget first.
    const auto sent = model.requests();
    // The model list, then the two chats. An assert, because the lines below index up to sent[2].
    ASSERT_EQ(sent.size(), 3u);
    EXPECT_NE(sent[1].body.find(R"("max_tokens":500)"), std::string::npos) << sent[1].body;
    EXPECT_NE(sent[2].body.find(R"("max_tokens":4096)"), std::string::npos) << sent[2].body;
}

TEST(CheckWords, ChecksCutByAStopSayTheServiceIsStopping) {
    FakeModelServer model;
    // The 404 for the model list does not end the check; it goes on to the chat request, which
    // hangs. That is why two requests are awaited from this server and one from the other.
    model.setHandler([](const RecordedRequest& r) {
        if (r.target == "/v1/models") return ScriptedReply::json(404, "{}");
        return ScriptedReply::of(ScriptedReply::Kind::hang);
    });
    FakeModelServer music;
    music.setDefault(ScriptedReply::of(ScriptedReply::Kind::hang));
    Service svc(Env{{"MELVO_STOP_TIMEOUT_MS", "300"}});
    ASSERT_TRUE(svc.started());

    HttpReply ai, nav;
    std::thread aiCheck([&] { ai = post(svc.port(), "/api/config/test-ai", aiBody(model.url(), "sk-typed")); });
    std::thread navCheck([&] {
        nav = post(svc.port(), "/api/config/test-navidrome",
                   R"({"serverUrl":")" + music.url("") + R"(","username":"u","password":"p"})");
    });
    // The signal may go out only once both checks are waiting on their servers; sent earlier, it
    // could stop the service before it took the requests.
    ASSERT_TRUE(model.waitForRequests(2));
    ASSERT_TRUE(music.waitForRequests(1));
    const auto signalled = std::chrono::steady_clock::now();
    svc.signal(SIGTERM);
    aiCheck.join();
    navCheck.join();
    EXPECT_LT(std::chrono::steady_clock::now() - signalled, 5s);

    EXPECT_EQ(ai.status, 200);
    EXPECT_NE(field(ai, "message").find(stopping), std::string::npos) << ai.body;
    // Neither the wording of a timeout ("等了") nor the bare word "cancelled" may stand in for the
    // real reason.
    EXPECT_EQ(field(ai, "message").find("等了"), std::string::npos) << ai.body;
    EXPECT_EQ(nav.status, 200);
    EXPECT_NE(field(nav, "message").find(stopping), std::string::npos) << nav.body;
    EXPECT_EQ(field(nav, "message").find("cancelled"), std::string::npos) << nav.body;
    EXPECT_EQ(svc.waitExit(), 0);
}

TEST(CheckWords, PlainHttpSuggestionWarnsWhenTheKeyWouldLeaveTheLocalNetwork) {
    // A public name, reached through a proxy on loopback that speaks plain
    // http inside the tunnel; the loopback address directly.
    PlainHttpOnly proxy(true);
    // Both servers are declared before the service, so the service is destroyed first, while they
    // still listen.
    PlainHttpOnly local;
    Service svc(Env{{"HTTPS_PROXY", "http://127.0.0.1:" + std::to_string(proxy.port())}});
    ASSERT_TRUE(svc.started());
    const std::string localUrl = "https://127.0.0.1:" + std::to_string(local.port()) + "/v1/chat/completions";
    struct Case {
        std::string url;
        std::string suggested;
        std::string warning;
    };
    const Case cases[] = {
        {"https://api.example.com/v1/chat/completions", "http://api.example.com/v1/chat/completions",
         std::string(clearTextWarning)},
        {localUrl, "http://" + localUrl.substr(8), "<absent>"},
    };
    for (const Case& c : cases) {
        const HttpReply r = post(svc.port(), "/api/config/test-ai", aiBody(c.url, "sk-typed"));
        ASSERT_EQ(r.status, 200) << r.body;
        // The 400 sent in place of a TLS answer is what makes the handshake fail and brings up the
        // suggestion.
        EXPECT_NE(field(r, "message").find("TLS 握手失败"), std::string::npos) << c.url << ": " << r.body;
        EXPECT_EQ(field(r, "suggestedApiUrl"), c.suggested) << c.url;
        EXPECT_EQ(field(r, "suggestionWarning"), c.warning) << c.url;
    }
    // Shows that the public name was reached through the local proxy; 443 comes from the https
    // scheme, as the address names no port.
    EXPECT_NE(proxy.received().find("CONNECT api.example.com:443"), std::string::npos);
}

TEST(CheckWords, StoredKeyNeverGoesOverThePlainHttpSuggestion) {
    const std::string key = "sk-OWNER-stored-4567";
    PlainHttpOnly server;
    const std::string https = "https://127.0.0.1:" + std::to_string(server.port()) + "/v1/chat/completions";
    const std::string http = "http://" + https.substr(8);
    ConfigService s({}, true,
                    {{"docs/config.json", savedBytes("", "", "", true, "openai", https, key, "m")}});

    const HttpReply tls = post(s.port(), "/api/config/test-ai", aiBody(https, ""));
    EXPECT_EQ(field(tls, "suggestedApiUrl"), http) << tls.body;
    // Over the suggestion the stored key is not used, nor saved with it: the
    // local address is checked without a key.
    const HttpReply again = post(s.port(), "/api/config/test-ai", aiBody(http, ""));
    EXPECT_EQ(field(again, "ok"), "false");
    const HttpReply saved = s.put(R"({"aiRecommendation":{"enabled":true,"apiUrl":")" + http +
                                  R"(","apiKey":"","model":"m"}})");
    EXPECT_EQ(saved.status, 400);
    EXPECT_EQ(saved.body, R"({"error":"API 地址换了，请重新填写 API Key；这个地址的模型不需要 Key 的话，点「清除已保存的 Key」再保存。"})");
    EXPECT_EQ(server.received().find(key), std::string::npos);
    EXPECT_EQ(server.received().find("Authorization"), std::string::npos);
}

}  // namespace
}  // namespace melvo::testing
