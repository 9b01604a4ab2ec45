#include "outbound/client.hpp"

#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <map>
#include <thread>

#include "support/fake_model_server.hpp"
#include "support/http_client.hpp"
#include "support/log_capture.hpp"
#include "support/run_awaitable.hpp"

namespace melvo {
namespace {

using namespace std::chrono_literals;
using testing::FakeModelServer;
using testing::RecordedRequest;
using testing::runAwaitable;
using testing::ScriptedReply;
using Outcome = ClientReply::Outcome;
using Kind = ScriptedReply::Kind;
using Clock = std::chrono::steady_clock;

// The environment the client sees: only what a test puts here.
struct FakeEnv {
    std::map<std::string, std::string, std::less<>> vars;
    EnvLookup lookup() const {
        return [this](std::string_view name) {
            auto it = vars.find(name);
            return it == vars.end() ? std::string() : it->second;
        };
    }
};

// A loopback port that nothing listens on.
int closedPort() {
    int port = 0;
    ::close(testing::listenOnLoopback(1, port));
    return port;
}

// Answers whatever one connection sends first with a plain-http 400, the way
// a plain-http server answers a TLS handshake.
class PlainHttpAnswer {
public:
    PlainHttpAnswer() : fd_(testing::listenOnLoopback(1, port_)) {
        thread_ = std::thread([this] {
            const int c = ::accept(fd_, nullptr, nullptr);
            if (c < 0) return;
            char buf[4096];
            if (::recv(c, buf, sizeof buf, 0) > 0) {
                const std::string_view reply = "HTTP/1.1 400 Bad Request\r\nContent-Length: 0\r\n\r\n";
                ::send(c, reply.data(), reply.size(), MSG_NOSIGNAL);
            }
            ::close(c);
        });
    }
    ~PlainHttpAnswer() {
        ::shutdown(fd_, SHUT_RDWR);  // wakes an accept still waiting
        thread_.join();
        ::close(fd_);
    }
    int port() const { return port_; }

private:
    int port_ = 0;
    int fd_;
    std::thread thread_;
};

class HttpClientTest : public ::testing::Test {
protected:
    ClientReply send(ClientRequest req) { return send(client, std::move(req)); }
    ClientReply send(HttpClient& c, ClientRequest req) {
        return runAwaitable(ioc, c.send(std::move(req))).value_or(ClientReply{});
    }
    static ClientRequest post(std::string url, std::string body = "{}") {
        ClientRequest r;
        r.url = std::move(url);
        r.body = std::move(body);
        r.headers = {{"Content-Type", "application/json"}};
        return r;
    }
    static ClientRequest withDeadline(ClientRequest r, std::chrono::milliseconds in) {
        r.deadline = Clock::now() + in;
        return r;
    }

    FakeEnv env;
    FakeModelServer fake;
    boost::asio::io_context ioc;
    HttpClient client{ioc.get_executor(), 5s, env.lookup()};
};

TEST_F(HttpClientTest, PostsBodyAndHeadersAndReturnsTheReply) {
    fake.enqueue(ScriptedReply::json(201, R"({"ok":true})"));
    auto req = post(fake.url("/v1/x?q=1"), "{\"a\":1}");
    req.headers.emplace_back("Authorization", "Bearer k");
    ClientReply r = send(req);
    ASSERT_EQ(r.outcome, Outcome::ok) << r.error;
    EXPECT_EQ(r.failure, TransportFailure::none);
    EXPECT_EQ(r.status, 201);
    EXPECT_EQ(r.body, R"({"ok":true})");
    EXPECT_FALSE(r.truncated);

    auto seen = fake.requests();
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].method, "POST");
    EXPECT_EQ(seen[0].target, "/v1/x?q=1");
    EXPECT_EQ(seen[0].body, "{\"a\":1}");
    EXPECT_EQ(seen[0].header("Content-Type"), "application/json");
    EXPECT_EQ(seen[0].header("Authorization"), "Bearer k");
    EXPECT_EQ(seen[0].header("Content-Length"), "7");
    // A larger body must not wait for a "100 Continue" either.
    fake.enqueue(ScriptedReply::json(200, "{}"));
    ASSERT_TRUE(send(post(fake.url(), std::string(200000, 'x'))).ok());
    for (const auto& q : fake.requests()) {
        EXPECT_FALSE(q.has("Expect"));
        EXPECT_FALSE(q.has("Cookie"));
    }
}

TEST_F(HttpClientTest, ALibraryThatCannotStartEndsEveryTransferAtOnce) {
    EXPECT_TRUE(client.started());
    HttpClient broken(ioc.get_executor(), 5s, env.lookup(), [] { return Result<void>{Error{"Failed initialization"}}; });
    EXPECT_FALSE(broken.started());
    const ClientReply r = send(broken, post(fake.url()));
    EXPECT_EQ(r.outcome, Outcome::sendFailed);
    EXPECT_EQ(r.failure, TransportFailure::clientUnavailable);
    EXPECT_NE(r.error.find("Failed initialization"), std::string::npos) << r.error;
    EXPECT_EQ(fake.requestCount(), 0u);
}

TEST_F(HttpClientTest, ResolvesHostNamesOffTheLoop) {
    // A name (not an address literal) goes through the resolver, whose own
    // socket curl closes before it stops watching it.
    for (int i = 0; i < 3; ++i) fake.enqueue(ScriptedReply::json(200, "named"));
    for (int i = 0; i < 3; ++i) {
        ClientReply r = send(post("http://localhost:" + std::to_string(fake.port()) + "/v1"));
        ASSERT_TRUE(r.ok()) << r.error;
        EXPECT_EQ(r.body, "named");
    }
    EXPECT_EQ(fake.requestCount(), 3u);
}

TEST_F(HttpClientTest, ReusesTheConnectionAndNeverStoresCookies) {
    auto cookie = ScriptedReply::json(200, "{}");
    cookie.headers.emplace_back("Set-Cookie", "session=abc; Path=/");
    fake.enqueue(cookie);
    fake.enqueue(ScriptedReply::json(200, "{}"));
    ASSERT_TRUE(send(post(fake.url())).ok());
    ASSERT_TRUE(send(post(fake.url())).ok());
    auto seen = fake.requests();
    ASSERT_EQ(seen.size(), 2u);
    EXPECT_EQ(fake.connectionsAccepted(), 1u);
    EXPECT_EQ(seen[1].connection, seen[0].connection);
    EXPECT_FALSE(seen[1].has("Cookie"));
}

// Handles are kept between transfers with their shared options: nothing of
// one transfer (method, body, headers, a cancelled transfer's closed
// connection) may carry over to the next on the same handle.
TEST_F(HttpClientTest, AKeptHandleStartsEachTransferAfresh) {
    auto fixed = HeaderLines::make({{"Content-Type", "application/json"}, {"x-api-key", "k1"}, {"X-Empty", ""}});
    ASSERT_TRUE(fixed.ok()) << fixed.error().message();

    auto withFixed = post(fake.url("/a"), "{\"n\":1}");
    withFixed.headers.clear();
    withFixed.fixedHeaders = *fixed;
    auto withBoth = withFixed;
    withBoth.headers = {{"X-Extra", "e"}};
    ClientRequest get;
    get.method = "GET";
    get.url = fake.url("/b");
    ClientRequest custom;
    custom.method = "DELETE";
    custom.url = fake.url("/c");
    for (int i = 0; i < 5; ++i) fake.enqueue(ScriptedReply::json(200, "{}"));
    for (const ClientRequest& req : {withFixed, withBoth, get, custom, post(fake.url("/d"), "{}")})
        ASSERT_TRUE(send(req).ok());

    const auto seen = fake.requests();
    ASSERT_EQ(seen.size(), 5u);
    EXPECT_EQ(fake.connectionsAccepted(), 1u) << "one handle, one kept connection";
    EXPECT_EQ(seen[0].method, "POST");
    EXPECT_EQ(seen[0].body, "{\"n\":1}");
    EXPECT_EQ(seen[0].header("x-api-key"), "k1");
    EXPECT_TRUE(seen[0].has("X-Empty"));
    EXPECT_FALSE(seen[0].has("Expect"));
    EXPECT_FALSE(seen[0].has("X-Extra"));
    EXPECT_EQ(seen[1].header("x-api-key"), "k1");
    EXPECT_EQ(seen[1].header("X-Extra"), "e");
    EXPECT_FALSE(seen[1].has("Expect"));
    for (const RecordedRequest& q : {seen[2], seen[3]}) {
        EXPECT_TRUE(q.body.empty()) << q.method;
        EXPECT_FALSE(q.has("Content-Length")) << q.method;
        EXPECT_FALSE(q.has("x-api-key")) << q.method;
        EXPECT_FALSE(q.has("X-Extra")) << q.method;
    }
    EXPECT_EQ(seen[2].method, "GET");
    EXPECT_EQ(seen[3].method, "DELETE");
    EXPECT_EQ(seen[4].method, "POST") << "no custom method left from before";
    EXPECT_EQ(seen[4].body, "{}");
    EXPECT_FALSE(seen[4].has("x-api-key"));

    // A cancelled transfer's connection is closed; the next one on the same
    // handle may keep its own again.
    fake.enqueue(ScriptedReply::of(Kind::hang));
    auto hung = post(fake.url());
    hung.cancel = makeCancelToken();
    std::thread canceller([&, token = hung.cancel] {
        fake.waitForRequests(6);
        token->cancel();
    });
    EXPECT_EQ(send(hung).failure, TransportFailure::cancelled);
    canceller.join();
    for (int i = 0; i < 2; ++i) {
        fake.enqueue(ScriptedReply::json(200, "{}"));
        ASSERT_TRUE(send(post(fake.url())).ok());
    }
    const auto after = fake.requests();
    ASSERT_EQ(after.size(), 8u);
    EXPECT_NE(after[6].connection, after[5].connection);
    EXPECT_EQ(after[7].connection, after[6].connection);
}

TEST(HeaderLines, RefusesWhatSendRefuses) {
    EXPECT_FALSE(HeaderLines::make({{"Authorization", "Bearer k\r\nX-Injected: 1"}}).ok());
    EXPECT_FALSE(HeaderLines::make({{"Bad Name", "v"}}).ok());
    auto made = HeaderLines::make({{"Authorization", "Bearer k\tk"}});
    ASSERT_TRUE(made.ok());
    EXPECT_EQ((*made)->fields().size(), 1u);
}

TEST_F(HttpClientTest, RefusesControlCharactersInHeadersBeforeSending) {
    struct Case {
        std::string value;
        bool accepted;
    };
    const Case cases[] = {
        {"Bearer k\r\nX-Injected: 1", false},
        {"Bearer k\nX-Injected: 1", false},
        {"Bearer k\r", false},
        {std::string("Bearer k\0x", 10), false},
        {"Bearer \x01k", false},
        {"Bearer k\x7f", false},
        {"Bearer k\tk", true},  // a tab is a legal header character
        {"Bearer 密钥", true},
    };
    for (const auto& c : cases) {
        auto req = post(fake.url());
        req.headers.emplace_back("Authorization", c.value);
        const std::size_t before = fake.requestCount();
        ClientReply r = send(req);
        if (c.accepted) {
            EXPECT_TRUE(r.ok()) << r.error;
            EXPECT_EQ(fake.requestCount(), before + 1);
        } else {
            EXPECT_EQ(r.outcome, Outcome::sendFailed);
            EXPECT_EQ(fake.requestCount(), before) << "nothing may be sent";
            EXPECT_EQ(r.error.find("Bearer"), std::string::npos) << "the value never shows in the error";
        }
    }
    auto req = post(fake.url());
    req.headers.emplace_back("Bad Name", "v");
    EXPECT_EQ(send(req).outcome, Outcome::sendFailed);
    for (const auto& q : fake.requests()) EXPECT_FALSE(q.has("X-Injected"));
}

TEST_F(HttpClientTest, FollowsRedirectsLikeABrowserForm) {
    struct Case {
        int status;
        std::string_view method;  // of the redirected request
        bool keepsBody;
    };
    const Case cases[] = {
        {301, "GET", false}, {302, "GET", false}, {303, "GET", false}, {307, "POST", true}, {308, "POST", true},
    };
    for (const auto& c : cases) {
        FakeModelServer server;
        server.enqueue(ScriptedReply::redirect(c.status, "/final"));
        server.enqueue(ScriptedReply::json(200, "done"));
        ClientReply r = send(post(server.url("/start"), "{\"prompt\":1}"));
        ASSERT_TRUE(r.ok()) << c.status << " " << r.error;
        EXPECT_EQ(r.status, 200);
        EXPECT_EQ(r.body, "done") << "only the final reply's body is kept";
        auto seen = server.requests();
        ASSERT_EQ(seen.size(), 2u) << c.status;
        EXPECT_EQ(seen[1].target, "/final");
        EXPECT_EQ(seen[1].method, c.method) << c.status;
        EXPECT_EQ(seen[1].body, c.keepsBody ? "{\"prompt\":1}" : "") << c.status;
    }
}

TEST_F(HttpClientTest, RedirectLimitsAndSchemes) {
    // Endless redirects stop after the tenth one followed.
    fake.setHandler([](const RecordedRequest&) { return ScriptedReply::redirect(307, "/again"); });
    ClientReply r = send(post(fake.url("/start")));
    EXPECT_EQ(r.outcome, Outcome::sendFailed);
    EXPECT_EQ(fake.requestCount(), 11u);

    // Only http and https are followed.
    FakeModelServer other;
    other.enqueue(ScriptedReply::redirect(302, "ftp://127.0.0.1:" + std::to_string(other.port()) + "/x"));
    EXPECT_EQ(send(post(other.url())).outcome, Outcome::sendFailed);
    EXPECT_EQ(other.requestCount(), 1u);

    // A transfer that allows redirects elsewhere follows one to another
    // host, without the credentials.
    FakeModelServer first, second;
    first.enqueue(ScriptedReply::redirect(307, second.url("/moved")));
    second.enqueue(ScriptedReply::json(200, "moved"));
    auto req = post(first.url());
    req.headers.emplace_back("Authorization", "Bearer secret");
    req.headers.emplace_back("x-api-key", "secret");
    req.sameOriginRedirectsOnly = false;
    r = send(req);
    ASSERT_TRUE(r.ok()) << r.error;
    EXPECT_EQ(r.body, "moved");
    ASSERT_EQ(second.requestCount(), 1u);
    EXPECT_FALSE(second.requests()[0].has("Authorization"));
    // Why the default refuses such redirects: other headers go along.
    EXPECT_EQ(second.requests()[0].header("x-api-key"), "secret");

    // A 3xx without Location is the final reply.
    FakeModelServer bare;
    bare.enqueue(ScriptedReply::json(302, "no location"));
    r = send(post(bare.url()));
    ASSERT_TRUE(r.ok()) << r.error;
    EXPECT_EQ(r.status, 302);
}

TEST(MayFollowRedirect, OnlyToTheSameServerOrItsHttpsUpgrade) {
    struct Case {
        std::string_view from;
        std::string_view to;
        bool follow;
    };
    const Case cases[] = {
        {"http://a.example/v1", "http://a.example/v2?x=1", true},
        {"http://a.example/v1", "http://A.EXAMPLE:80/v2", true},
        {"https://a.example:8443/v1", "https://a.example:8443/v2", true},
        {"http://a.example/v1", "https://a.example/v1", true},  // the upgrade to https
        {"http://a.example:8080/v1", "https://a.example:8080/v1", true},
        {"http://a.example:8080/v1", "https://a.example/v1", true},
        {"http://a.example/v1", "https://a.example:8443/v1", false},
        {"https://a.example/v1", "http://a.example/v1", false},  // never down to plain http
        {"http://a.example/v1", "http://b.example/v1", false},
        {"http://a.example/v1", "http://a.example:81/v1", false},
        {"http://127.0.0.1:9000/v1", "http://localhost:9000/v1", false},
        {"http://a.example/v1", "http://a.example.evil.test/v1", false},
        {"http://a.example/v1", "http://user@a.example/v1", false},
        {"http://a.example/v1", "ftp://a.example/v1", false},
        {"http://a.example/v1", "", false},
    };
    for (const Case& c : cases) EXPECT_EQ(mayFollowRedirect(c.from, c.to), c.follow) << c.from << " -> " << c.to;
}

TEST_F(HttpClientTest, RedirectsElsewhereAreRefusedBeforeAnythingGoesThere) {
    FakeModelServer other;
    const std::string otherPort = std::to_string(other.port());
    struct Case {
        std::string location;
        std::string origin;  // named in the error and the log
    };
    const Case cases[] = {
        {other.url("/v1/messages?token=t0ken"), "http://127.0.0.1:" + otherPort},
        // The same port under another host name is another server too.
        {"http://localhost:" + std::to_string(fake.port()) + "/v1", "http://localhost:" + std::to_string(fake.port())},
        {"//localhost:" + otherPort + "/v1", "http://localhost:" + otherPort},
    };
    for (const Case& c : cases) {
        fake.enqueue(ScriptedReply::redirect(307, c.location));
        auto req = post(fake.url("/v1/messages"));
        req.headers.emplace_back("x-api-key", "sk-ant-SECRET");
        testing::LogCapture log;
        const std::size_t before = fake.requestCount();
        ClientReply r = send(req);
        EXPECT_EQ(r.outcome, Outcome::sendFailed) << c.location;
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(r.refusedRedirect, c.origin);
        EXPECT_EQ(r.error, "redirect to another server refused: " + c.origin);
        EXPECT_EQ(fake.requestCount(), before + 1) << "the redirect is not followed, not even to this server";
        EXPECT_EQ(log.text(), "[melvo] 上游重定向到其他地址，已拒绝: " + c.origin + "\n");
    }
    EXPECT_EQ(other.requestCount(), 0u);

    // Within the server a redirect is still followed, key and all.
    fake.enqueue(ScriptedReply::redirect(308, fake.url("/v2/messages")));
    fake.enqueue(ScriptedReply::json(200, "moved"));
    auto req = post(fake.url("/v1/messages"));
    req.headers.emplace_back("x-api-key", "sk-ant-SECRET");
    ClientReply r = send(req);
    ASSERT_TRUE(r.ok()) << r.error;
    EXPECT_EQ(r.body, "moved");
    EXPECT_EQ(fake.requests().back().target, "/v2/messages");
    EXPECT_EQ(fake.requests().back().header("x-api-key"), "sk-ant-SECRET");
}

TEST_F(HttpClientTest, CutsTheBodyAtTheLimitAndDropsTheConnection) {
    const std::size_t cap = 2097152;
    std::string big(cap + 1048576, 'a');
    for (std::size_t i = 0; i < big.size(); i += 4096) big[i] = 'b';
    fake.enqueue(ScriptedReply::json(200, big));
    ClientReply r = send(post(fake.url()));
    ASSERT_TRUE(r.ok()) << r.error;
    EXPECT_TRUE(r.truncated);
    EXPECT_EQ(r.status, 200);
    ASSERT_EQ(r.body.size(), cap);
    EXPECT_EQ(r.body, big.substr(0, cap));
    EXPECT_TRUE(fake.waitForClientClose(1, 5s)) << "the rest is not read: the connection is closed";

    // Exactly at the limit is not a cut.
    fake.enqueue(ScriptedReply::json(200, std::string(cap, 'c')));
    r = send(post(fake.url()));
    ASSERT_TRUE(r.ok()) << r.error;
    EXPECT_FALSE(r.truncated);
    EXPECT_EQ(r.body.size(), cap);

    // A reply that never ends is cut the same way.
    auto endless = ScriptedReply::of(Kind::endless);
    endless.body = std::string(1000, 'e');
    fake.enqueue(endless);
    r = send(post(fake.url()));
    ASSERT_TRUE(r.ok()) << r.error;
    EXPECT_TRUE(r.truncated);
    EXPECT_EQ(r.body.size(), cap);
    EXPECT_TRUE(fake.waitForClientClose(2, 5s));

    // A caller's own smaller cap.
    fake.enqueue(ScriptedReply::json(200, "0123456789"));
    auto req = post(fake.url());
    req.maxBody = 4;
    r = send(req);
    ASSERT_TRUE(r.ok()) << r.error;
    EXPECT_EQ(r.body, "0123");
}

TEST_F(HttpClientTest, DeadlineBeforeTheHeadersIsATimeOutAndClosesTheConnection) {
    fake.enqueue(ScriptedReply::of(Kind::hang));
    const auto started = Clock::now();
    ClientReply r = send(withDeadline(post(fake.url()), 1s));
    EXPECT_EQ(r.outcome, Outcome::timedOut) << r.error;
    EXPECT_EQ(r.failure, TransportFailure::timedOut);
    EXPECT_LT(Clock::now() - started, 3s);
    EXPECT_TRUE(fake.waitForClientClose(1, 2s));

    // The next call does not inherit the abandoned connection.
    fake.enqueue(ScriptedReply::json(200, "{}"));
    ASSERT_TRUE(send(post(fake.url())).ok());
    EXPECT_EQ(fake.connectionsAccepted(), 2u);
}

TEST_F(HttpClientTest, DeadlineDuringTheBodyIsAReadFailure) {
    fake.enqueue(ScriptedReply::of(Kind::headersThenHang));
    ClientReply r = send(withDeadline(post(fake.url()), 1s));
    EXPECT_EQ(r.outcome, Outcome::readFailed) << r.error;
    EXPECT_TRUE(fake.waitForClientClose(1, 2s));

    // A slow drip that outlasts the deadline, likewise.
    auto drip = ScriptedReply::json(200, std::string(100, 'd'));
    drip.dripBytes = 1;
    drip.dripInterval = 50ms;
    fake.enqueue(drip);
    r = send(withDeadline(post(fake.url()), 1s));
    EXPECT_EQ(r.outcome, Outcome::readFailed) << r.error;
}

TEST_F(HttpClientTest, SlowDripWithinTheLimitsIsReadWhole) {
    auto drip = ScriptedReply::json(200, std::string(60, 'd'));
    drip.dripBytes = 7;
    drip.dripInterval = 10ms;
    fake.enqueue(drip);
    ClientReply r = send(withDeadline(post(fake.url()), 5s));
    ASSERT_TRUE(r.ok()) << r.error;
    EXPECT_EQ(r.body, std::string(60, 'd'));
}

TEST_F(HttpClientTest, OverallLimitCountsAsATimeOut) {
    HttpClient quick(ioc.get_executor(), 1s, env.lookup());
    fake.enqueue(ScriptedReply::of(Kind::hang));
    EXPECT_EQ(send(quick, post(fake.url())).outcome, Outcome::timedOut);
    fake.enqueue(ScriptedReply::of(Kind::headersThenHang));
    EXPECT_EQ(send(quick, post(fake.url())).outcome, Outcome::readFailed);
}

TEST_F(HttpClientTest, CancellingAbortsPromptlyAndClosesTheConnection) {
    fake.enqueue(ScriptedReply::of(Kind::hang));
    auto req = post(fake.url());
    req.cancel = makeCancelToken();
    std::thread canceller([&, token = req.cancel] {
        fake.waitForRequests(1);
        token->cancel();
    });
    const auto started = Clock::now();
    ClientReply r = send(req);
    canceller.join();
    EXPECT_EQ(r.outcome, Outcome::timedOut) << r.error;
    EXPECT_EQ(r.failure, TransportFailure::cancelled);
    EXPECT_LT(Clock::now() - started, 3s);
    EXPECT_TRUE(fake.waitForClientClose(1, 2s));

    // Cancelled before it starts: nothing is sent.
    auto early = post(fake.url());
    early.cancel = makeCancelToken();
    early.cancel->cancel();
    r = send(early);
    EXPECT_EQ(r.outcome, Outcome::timedOut);
    EXPECT_EQ(r.failure, TransportFailure::cancelled);
    EXPECT_EQ(fake.requestCount(), 1u);
}

TEST_F(HttpClientTest, TransportFailuresBeforeTheReplyAreSendFailures) {
    struct Case {
        std::string name;
        std::optional<ScriptedReply> reply;  // none: nobody listens, or a plain-http server for tls
        TransportFailure failure;
        bool tls = false;
    };
    const Case cases[] = {
        {"refused", std::nullopt, TransportFailure::refused},
        {"reset", ScriptedReply::of(Kind::reset), TransportFailure::other},
        {"closed without a reply", ScriptedReply::of(Kind::close), TransportFailure::other},
        {"https to plain http", std::nullopt, TransportFailure::tls, true},
    };
    for (const auto& c : cases) {
        std::string url;
        FakeModelServer server;
        PlainHttpAnswer plain;
        if (c.reply) {
            server.enqueue(*c.reply);
            url = server.url();
        } else if (c.tls) {
            url = "https://127.0.0.1:" + std::to_string(plain.port()) + "/v1";
        } else {
            url = "http://127.0.0.1:" + std::to_string(closedPort()) + "/v1";
        }
        ClientReply r = send(post(url));
        EXPECT_EQ(r.outcome, Outcome::sendFailed) << c.name << ": " << r.error;
        EXPECT_EQ(r.failure, c.failure) << c.name << ": " << r.error;
        EXPECT_FALSE(r.error.empty());
    }
    EXPECT_EQ(send(post("http://127.0.0.1:" + std::to_string(fake.port()) + ":/x")).outcome, Outcome::sendFailed);
}

TEST_F(HttpClientTest, ManyCallsInFlightAtOnceOnSeveralThreads) {
    auto slow = ScriptedReply::json(200, "{}");
    slow.delay = 500ms;
    fake.setDefault(slow);
    constexpr int calls = 40;
    std::atomic<int> ok{0}, done{0};
    for (int i = 0; i < calls; ++i) {
        boost::asio::co_spawn(ioc, client.send(post(fake.url("/n" + std::to_string(i)))),
                              [&](std::exception_ptr e, ClientReply r) {
                                  if (!e && r.ok() && r.status == 200) ++ok;
                                  if (++done == calls) ioc.stop();
                              });
    }
    std::thread second([&] { ioc.run_for(30s); });
    ioc.run_for(30s);
    second.join();
    EXPECT_EQ(ok.load(), calls);
    EXPECT_EQ(fake.requestCount(), static_cast<std::size_t>(calls));
    // Calls made one after another would share one kept-alive connection.
    EXPECT_GE(fake.connectionsAccepted(), static_cast<std::size_t>(calls / 2));
}

TEST_F(HttpClientTest, UsesTheProxyFromTheEnvironment) {
    env.vars["HTTP_PROXY"] = fake.url("");
    fake.enqueue(ScriptedReply::json(200, "via proxy"));
    ClientReply r = send(post("http://model.example/v1/chat/completions", "{}"));
    ASSERT_TRUE(r.ok()) << r.error;
    EXPECT_EQ(r.body, "via proxy");
    auto seen = fake.requests();
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].target, "http://model.example/v1/chat/completions") << "absolute form to a proxy";
    EXPECT_EQ(seen[0].header("Host"), "model.example");
    EXPECT_EQ(seen[0].body, "{}");

    // Loopback never goes through the proxy.
    FakeModelServer direct;
    direct.enqueue(ScriptedReply::json(200, "direct"));
    r = send(post(direct.url("/v1")));
    ASSERT_TRUE(r.ok()) << r.error;
    EXPECT_EQ(r.body, "direct");
    EXPECT_EQ(direct.requests().at(0).target, "/v1");
    EXPECT_EQ(fake.requestCount(), 1u);
}

}  // namespace
}  // namespace melvo
