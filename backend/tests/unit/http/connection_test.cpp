// The connection rules, against a real socket and a scripted handler.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <boost/asio/as_tuple.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <stdexcept>
#include <thread>

#include "http/listener.hpp"
#include "support/http_client.hpp"
#include "support/service.hpp"

namespace melvo {
namespace {

namespace asio = boost::asio;
using namespace std::chrono_literals;
using testing::parseReplies;
using testing::rawExchange;

// Runs a real server on its own thread for each test, with limits short enough to wait out. Tests
// talk to it over sockets from the test's thread and learn what the handler saw through the
// atomics below.
class ConnectionTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Port 0 lets the system pick a free port, so tests running side by side do not collide.
        // It has to be read back before the acceptor is moved into the server.
        auto acceptor = listenOn(loops_[0], "127.0.0.1:0");
        ASSERT_TRUE(acceptor.ok());
        port_ = acceptor->local_endpoint().port();
        ConnectionLimits limits;
        // The time windows in the tests are built around these values. A test that expects a
        // connection to stay open must look for less than idleTimeout, and one that expects a
        // time-out must wait longer than the limit it is after.
        limits.headerTimeout = 400ms;
        limits.idleTimeout = 600ms;
        limits.headerLimit = 64 * 1024;
        limits.bodyIdleTimeout = 300ms;
        limits.bodyTimeout = 800ms;
        server_.emplace(loops_, std::move(*acceptor), [this](http::Request& req) { return handle(req); }, limits);
        // run() blocks until serving ends, so it needs a thread of its own. runEnded_ is set only
        // after it returns, which is how the stop tests see that the server has really finished.
        thread_ = std::thread([this] {
            server_->run();
            runEnded_ = true;
        });
    }
    // The loops are stopped before the join, or a test that never called server_->stop() would
    // wait here for ever. When SetUp fails early there is no thread yet, hence the joinable()
    // check.
    void TearDown() override {
        loops_.stop();
        if (thread_.joinable()) thread_.join();
    }

    // The path selects the behaviour a test needs, and the query carries its number where there is
    // one. Any other path echoes the method and the decoded path.
    asio::awaitable<http::Response> handle(http::Request& req) {
        http::Response res;
        res.headers.set("Content-Type", "text/plain");
        // Counted before any path does its work, so handlersReach() also sees handlers that then
        // wait, read a body or throw.
        ++handlersStarted_;
        if (req.path == "/throw") throw std::runtime_error("boom");
        if (req.path == "/wait-cancel") {
            // Stays until the client goes away (or 5 s pass).
            asio::steady_timer timer(co_await asio::this_coro::executor);
            // 500 rounds of 10 ms make the 5 s. Polling keeps the coroutine suspended between
            // looks, so the loop can notice the client leaving or a stop and set the flag.
            for (int i = 0; i < 500 && !req.cancel->cancelled(); ++i) {
                timer.expires_after(10ms);
                co_await timer.async_wait(asio::use_awaitable);
            }
            // Stored before the reply is returned, so a test that has received "done" can read it
            // without waiting.
            cancelSeen_ = req.cancel->cancelled();
            res.body = "done";
            co_return res;
        }
        if (req.path == "/sleep") {
            // req.query comes without its question mark: "/sleep?300" yields "300", which stoi
            // reads as 300 ms.
            asio::steady_timer timer(co_await asio::this_coro::executor, std::chrono::milliseconds(std::stoi(req.query)));
            co_await timer.async_wait(asio::use_awaitable);
            res.body = "slept";
            co_return res;
        }
        if (req.path == "/body") {
            // "/body?4" asks for at most 4 bytes, and no query means 1 MiB. Whatever the handler
            // leaves unread is the connection's to deal with.
            std::size_t max = req.query.empty() ? 1 << 20 : std::stoul(req.query);
            res.body = co_await req.readBody(max);
            co_return res;
        }
        if (req.path == "/file") {
            // The name is unlinked right after creation while the descriptor stays open, so the
            // content remains readable and no file is left behind in /tmp.
            char name[] = "/tmp/melvo-conn-XXXXXX";
            int fd = ::mkstemp(name);
            ::unlink(name);
            std::string content = "0123456789abcdefghij";
            (void)!::write(fd, content.data(), content.size());
            res.file = std::make_shared<http::OpenFile>(fd);
            // A range is an offset and a length: {2, 3} gives "234" and {10, 10} gives
            // "abcdefghij". With the three text pieces the body is 1 + 3 + 1 + 10 + 1 = 16 bytes.
            res.pieces = {std::string("<"), http::FileRange{2, 3}, std::string("|"), http::FileRange{10, 10},
                          std::string(">")};
            co_return res;
        }
        res.body = req.method + " " + req.path;
        co_return res;
    }

    // Declared before server_, which is built on it, so that it is destroyed after it.
    EventLoops loops_{2};
    std::optional<Server> server_;
    std::thread thread_;
    int port_ = 0;
    // Written on the server's threads and read on the test's, hence atomic.
    std::atomic<bool> cancelSeen_{false};
    std::atomic<bool> runEnded_{false};
    // Requests whose handler has begun: a stop must find them under way, and
    // on a busy machine a fixed pause is not enough for the head to arrive.
    std::atomic<int> handlersStarted_{0};
    // Waits up to 5 s for n handlers to have begun since the start of the test. The count is
    // cumulative, so requests already answered are included.
    bool handlersReach(int n) {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
        while (handlersStarted_ < n && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        return handlersStarted_ >= n;
    }
};

// A failed connect marks the test as failed but does not end it; the caller still gets the
// negative descriptor.
int connectRaw(int port) {
    const int fd = melvo::testing::connectFrom(port);
    EXPECT_GE(fd, 0);
    return fd;
}

// Reads until the peer closes or the time passes; tells whether it closed.
std::pair<std::string, bool> readAll(int fd, std::chrono::milliseconds timeout) {
    // SO_RCVTIMEO takes seconds and microseconds apart: 300 ms becomes 0 and 300000, 2 s becomes 2
    // and 0. It limits each recv, so the wait starts anew whenever bytes arrive.
    timeval tv{static_cast<time_t>(timeout.count() / 1000), static_cast<suseconds_t>((timeout.count() % 1000) * 1000)};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    std::string out;
    char buf[4096];
    for (;;) {
        ssize_t n = ::recv(fd, buf, sizeof buf, 0);
        // Zero is the peer's orderly close. A negative result is the time-out or an error, so a
        // connection that was reset counts as not closed.
        if (n == 0) return {out, true};
        if (n < 0) return {out, false};
        out.append(buf, static_cast<std::size_t>(n));
    }
}

TEST_F(ConnectionTest, AnswersWithDateAndLengthAndKeepsTheConnection) {
    // Both requests go out in one write, so the second answer also shows that bytes read past the
    // first head are kept for the next request.
    auto raw = rawExchange(port_, "GET /a%2Fb?x=1 HTTP/1.1\r\nHost: h\r\n\r\nGET /second HTTP/1.1\r\nHost: h\r\n\r\n",
                           300ms);
    auto replies = parseReplies(raw);
    ASSERT_EQ(replies.size(), 2u);
    EXPECT_EQ(replies[0].status, 200);
    EXPECT_EQ(replies[0].body, "GET /a/b");  // the path is decoded, the query left out
    EXPECT_TRUE(replies[0].has("Date"));
    EXPECT_EQ(replies[0].header("Content-Length"), "8");
    EXPECT_EQ(replies[1].body, "GET /second");
}

TEST_F(ConnectionTest, PipelinedRequestsAreAnsweredInOrder) {
    std::string batch;
    for (int i = 0; i < 5; ++i) batch += "GET /r" + std::to_string(i) + " HTTP/1.1\r\nHost: h\r\n\r\n";
    batch += "HEAD /head HTTP/1.1\r\nHost: h\r\n\r\nGET /last HTTP/1.1\r\nHost: h\r\nConnection: close\r\n\r\n";
    // The flags run parallel to the replies and mark the one to HEAD. Its Content-Length announces
    // 10 bytes that never follow, and without the flag the parser would take them from the next
    // reply.
    auto replies = parseReplies(rawExchange(port_, batch, 2s), {false, false, false, false, false, true, false});
    ASSERT_EQ(replies.size(), 7u);
    for (int i = 0; i < 5; ++i) EXPECT_EQ(replies[i].body, "GET /r" + std::to_string(i));
    // HEAD: the GET's headers, its Content-Length included, and no body.
    EXPECT_EQ(replies[5].header("Content-Length"), std::to_string(std::string("HEAD /head").size()));
    EXPECT_EQ(replies[5].body, "");
    EXPECT_EQ(replies[6].body, "GET /last");
    EXPECT_EQ(replies[6].header("Connection"), "close");
}

TEST_F(ConnectionTest, BadRequestsGetPlainTextErrorsAndTheConnectionCloses) {
    struct Case {
        std::string request;
        int status;
    };
    // 70 KiB in one header value goes over the 64 KiB headerLimit, which gives the 431 row.
    const std::string big(70 * 1024, 'a');
    const Case cases[] = {
        {"NONSENSE\r\n\r\n", 400},
        {"GET /%zz HTTP/1.1\r\nHost: h\r\n\r\n", 400},
        {"GET /x HTTP/1.1\r\nHost: h\r\nX-Big: " + big + "\r\n\r\n", 431},
        {"GET /x HTTP/1.1\r\nHost: h\r\nContent-Length: abc\r\n\r\n", 400},
    };
    for (const auto& c : cases) {
        int fd = connectRaw(port_);
        (void)!::send(fd, c.request.data(), c.request.size(), MSG_NOSIGNAL);
        // Exactly one reply followed by a close: after a malformed head the server does not look
        // for another request in the same stream.
        auto [raw, closed] = readAll(fd, 2s);
        ::close(fd);
        auto replies = parseReplies(raw);
        ASSERT_EQ(replies.size(), 1u) << c.request.substr(0, 40);
        EXPECT_EQ(replies[0].status, c.status);
        EXPECT_EQ(replies[0].header("Content-Type"), "text/plain; charset=utf-8");
        EXPECT_TRUE(closed);
    }
}

TEST_F(ConnectionTest, AThrowingHandlerGets500AndServingGoesOn) {
    auto r = testing::get(port_, "/throw");
    EXPECT_EQ(r.status, 500);
    EXPECT_EQ(r.header("Content-Type"), "text/plain; charset=utf-8");
    // The exception costs only the request that raised it; the server still answers the next one
    // as usual.
    EXPECT_EQ(testing::get(port_, "/fine").body, "GET /fine");
}

TEST_F(ConnectionTest, HeadersThatDoNotArriveInTimeEndTheConnection) {
    // The 22 bytes sent stop in the middle of a header name, so the head stays incomplete and only
    // headerTimeout can end the wait.
    int slow = connectRaw(port_);
    (void)!::send(slow, "GET /slow HTTP/1.1\r\nHo", 22, MSG_NOSIGNAL);
    // Others are served meanwhile.
    EXPECT_EQ(testing::get(port_, "/other").status, 200);
    auto [raw, closed] = readAll(slow, 3s);
    ::close(slow);
    EXPECT_TRUE(closed);
    // No error reply is sent here, unlike a body that stalls, which gets a 408.
    EXPECT_EQ(raw, "");
}

TEST_F(ConnectionTest, TheHeaderTimeOfANewConnectionCountsFromItsStart) {
    // Silent first, then a byte at a time: the time-out does not start again
    // with the first byte.
    const auto start = std::chrono::steady_clock::now();
    int fd = connectRaw(port_);
    std::this_thread::sleep_for(300ms);
    // The blank line that would end the head is missing, so the request never completes. Its 29
    // bytes at 30 ms each take about 870 ms, which keeps data coming well past the time-out.
    const std::string head = "GET /drip HTTP/1.1\r\nHost: h\r\n";
    bool closedEarly = false;
    for (char c : head) {
        // After the server has closed, a send may still succeed before a later one fails, so the
        // end shows up either here or in readAll below.
        if (::send(fd, &c, 1, MSG_NOSIGNAL) != 1) {
            closedEarly = true;
            break;
        }
        std::this_thread::sleep_for(30ms);
        if (std::chrono::steady_clock::now() - start > 2s) break;
    }
    auto [raw, closed] = readAll(fd, 2s);
    ::close(fd);
    EXPECT_TRUE(closed || closedEarly);
    // A time-out restarted by the first byte would end at 700 ms at the earliest, just over this
    // bound.
    EXPECT_LT(std::chrono::steady_clock::now() - start, 690ms);  // 400 ms from the start, not 300 + 400
}

TEST_F(ConnectionTest, IdleKeptAliveConnectionsAreClosed) {
    int fd = connectRaw(port_);
    std::string req = "GET /a HTTP/1.1\r\nHost: h\r\n\r\n";
    (void)!::send(fd, req.data(), req.size(), MSG_NOSIGNAL);
    auto start = std::chrono::steady_clock::now();
    // The 3 s allowed here exceed the 600 ms idle limit, so it is the server that ends the read.
    // The lower bound of 500 ms leaves some slack for when the clock was started.
    auto [raw, closed] = readAll(fd, 3s);
    ::close(fd);
    EXPECT_TRUE(closed);
    EXPECT_GE(std::chrono::steady_clock::now() - start, 500ms);
    EXPECT_EQ(parseReplies(raw).size(), 1u);
}

TEST_F(ConnectionTest, Http10AndConnectionCloseAreHonoured) {
    for (std::string req : {"GET /a HTTP/1.0\r\n\r\n", "GET /a HTTP/1.1\r\nHost: h\r\nConnection: close\r\n\r\n"}) {
        int fd = connectRaw(port_);
        (void)!::send(fd, req.data(), req.size(), MSG_NOSIGNAL);
        // 300 ms is half the idle limit, so a close seen in this time comes from the request's
        // version or header and not from idling.
        auto [raw, closed] = readAll(fd, 300ms);
        ::close(fd);
        EXPECT_TRUE(closed) << req;
        ASSERT_EQ(parseReplies(raw).size(), 1u);
        EXPECT_EQ(parseReplies(raw)[0].header("Connection"), "close");
    }
    int fd = connectRaw(port_);
    // HTTP/1.0 closes by default and stays open only when asked. The reply has to say keep-alive
    // too, and 200 ms later the connection must still be there.
    std::string req = "GET /a HTTP/1.0\r\nConnection: keep-alive\r\n\r\n";
    (void)!::send(fd, req.data(), req.size(), MSG_NOSIGNAL);
    auto [raw, closed] = readAll(fd, 200ms);
    ::close(fd);
    EXPECT_FALSE(closed);
    EXPECT_EQ(parseReplies(raw).at(0).header("Connection"), "keep-alive");
}

TEST_F(ConnectionTest, BodiesAreReadOnDemandAndLeftoversDrainedOrTheConnectionClosed) {
    // Chunked body read whole.
    auto raw = rawExchange(port_,
                           "POST /body HTTP/1.1\r\nHost: h\r\nTransfer-Encoding: chunked\r\n\r\n"
                           "3\r\nabc\r\n2\r\nde\r\n0\r\n\r\nGET /after HTTP/1.1\r\nHost: h\r\n\r\n",
                           300ms);
    auto replies = parseReplies(raw);
    ASSERT_EQ(replies.size(), 2u);
    EXPECT_EQ(replies[0].body, "abcde");
    EXPECT_EQ(replies[1].body, "GET /after");

    // Only 4 bytes wanted; the small rest is skipped and the next request answered.
    std::string body(1000, 'x');
    // The handler takes 4 of the 1000 bytes. The other 996 must be skipped before the next head is
    // read, or the x's would be parsed as a request line.
    raw = rawExchange(port_,
                      "POST /body?4 HTTP/1.1\r\nHost: h\r\nContent-Length: 1000\r\n\r\n" + body +
                          "GET /next HTTP/1.1\r\nHost: h\r\n\r\n",
                      300ms);
    replies = parseReplies(raw);
    ASSERT_EQ(replies.size(), 2u);
    EXPECT_EQ(replies[0].body, "xxxx");
    EXPECT_EQ(replies[1].body, "GET /next");

    // A huge unread rest closes the connection after the reply.
    int fd = connectRaw(port_);
    std::string head = "POST /body?4 HTTP/1.1\r\nHost: h\r\nContent-Length: 100000000\r\n\r\n";
    (void)!::send(fd, head.data(), head.size(), MSG_NOSIGNAL);
    std::string chunk(64 * 1024, 'y');
    // At most 512 KiB of the announced 100 MB is sent. MSG_DONTWAIT keeps the test from blocking
    // once the server stops reading and the socket buffers are full.
    for (int i = 0; i < 8; ++i) (void)!::send(fd, chunk.data(), chunk.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
    auto [got, closed] = readAll(fd, 3s);
    ::close(fd);
    EXPECT_TRUE(closed);
    EXPECT_EQ(parseReplies(got).at(0).body, "yyyy");
}

// Two limits apply to a body: 300 ms without a byte, and 800 ms for the whole of it. The rows hit
// each in turn, with and without a handler that reads.
TEST_F(ConnectionTest, BodiesThatStopArrivingOrTakeTooLongEndWith408) {
    struct Case {
        std::string name;
        std::string head;
        int bytes;  // body bytes sent, one every `gap`
        std::chrono::milliseconds gap;
        int status;
        std::chrono::milliseconds atLeast, atMost;  // from the head to the end
    };
    // In the first row four gaps of 100 ms add up to 400 ms, more than the idle limit, so it
    // passes only if each byte restarts that limit. The fourth row never pauses long enough to be
    // idle, but would need 2900 ms and is cut at 800. In the last the handler ignores the body,
    // and the 408 takes the place of its answer.
    const Case cases[] = {
        {"dribbled within both limits", "POST /body HTTP/1.1\r\nHost: h\r\nContent-Length: 5\r\n\r\n", 5, 100ms,
         200, 400ms, 790ms},
        {"stalled after one byte", "POST /body HTTP/1.1\r\nHost: h\r\nContent-Length: 1000\r\n\r\n", 1, 0ms, 408,
         290ms, 700ms},
        {"stalled, chunked", "POST /body HTTP/1.1\r\nHost: h\r\nTransfer-Encoding: chunked\r\n\r\n", 0, 0ms, 408,
         290ms, 700ms},
        {"arriving, but past the whole-body limit",
         "POST /body HTTP/1.1\r\nHost: h\r\nContent-Length: 30\r\n\r\n", 30, 100ms, 408, 790ms, 1300ms},
        {"stalled while the unread rest is skipped",
         "POST /a HTTP/1.1\r\nHost: h\r\nContent-Length: 1000\r\n\r\n", 1, 0ms, 408, 290ms, 700ms},
    };
    for (const Case& c : cases) {
        int fd = connectRaw(port_);
        (void)!::send(fd, c.head.data(), c.head.size(), MSG_NOSIGNAL);
        // Taken after the head is sent, so the server's clock may have a small lead; the lower
        // bounds sit 10 ms under the limits for that reason.
        const auto start = std::chrono::steady_clock::now();
        for (int i = 0; i < c.bytes; ++i) {
            if (i > 0) std::this_thread::sleep_for(c.gap);
            // A failed send means the server has already ended the connection; what it replied is
            // still read below.
            if (::send(fd, "x", 1, MSG_NOSIGNAL) != 1) break;
        }
        auto [raw, closed] = readAll(fd, 3s);
        const auto took = std::chrono::steady_clock::now() - start;
        ::close(fd);
        auto replies = parseReplies(raw);
        ASSERT_EQ(replies.size(), 1u) << c.name;
        EXPECT_EQ(replies[0].status, c.status) << c.name;
        // The duration is checked for 408 only. After a 200 the connection is kept alive, and the
        // read goes on until the idle limit closes it.
        if (c.status == 408) {
            EXPECT_EQ(replies[0].body, "408 Request Timeout\n") << c.name;
            EXPECT_EQ(replies[0].header("Content-Type"), "text/plain; charset=utf-8") << c.name;
            EXPECT_EQ(replies[0].header("Connection"), "close") << c.name;
            EXPECT_TRUE(closed) << c.name;
            EXPECT_GE(took, c.atLeast) << c.name;
            EXPECT_LE(took, c.atMost) << c.name;
        } else {
            EXPECT_EQ(replies[0].body, std::string(c.bytes, 'x')) << c.name;
        }
    }
}

TEST_F(ConnectionTest, ExpectContinueIsAnsweredWhenTheBodyIsRead) {
    int fd = connectRaw(port_);
    std::string head = "POST /body HTTP/1.1\r\nHost: h\r\nContent-Length: 3\r\nExpect: 100-continue\r\n\r\n";
    (void)!::send(fd, head.data(), head.size(), MSG_NOSIGNAL);
    char buf[256];
    // The body is held back until this arrives. The handler cannot finish without its 3 bytes, so
    // the interim reply comes alone and can be compared exactly.
    ssize_t n = ::recv(fd, buf, sizeof buf, 0);
    ASSERT_GT(n, 0);
    EXPECT_EQ(std::string(buf, static_cast<std::size_t>(n)), "HTTP/1.1 100 Continue\r\n\r\n");
    (void)!::send(fd, "xyz", 3, MSG_NOSIGNAL);
    auto [raw, closed] = readAll(fd, 300ms);
    ::close(fd);
    EXPECT_EQ(parseReplies(raw).at(0).body, "xyz");
}

TEST_F(ConnectionTest, AClientThatGoesAwayCancelsItsRequest) {
    int fd = connectRaw(port_);
    std::string req = "POST /wait-cancel HTTP/1.1\r\nHost: h\r\nContent-Length: 0\r\n\r\n";
    (void)!::send(fd, req.data(), req.size(), MSG_NOSIGNAL);
    // Gives the request time to reach its handler, so that the close meets it while it is waiting.
    std::this_thread::sleep_for(100ms);
    ::close(fd);
    // Up to 2 s, less than the 5 s after which the handler gives up by itself. The flag turns true
    // only if the request was really cancelled.
    for (int i = 0; i < 200 && !cancelSeen_; ++i) std::this_thread::sleep_for(10ms);
    EXPECT_TRUE(cancelSeen_);
}

TEST_F(ConnectionTest, FileRepliesStreamTheirPiecesInOrder) {
    auto r = testing::get(port_, "/file");
    EXPECT_EQ(r.status, 200);
    EXPECT_EQ(r.body, "<234|abcdefghij>");
    // The length is known before the file is streamed: 6 + 10 file bytes and text pieces together,
    // as laid out in handle().
    EXPECT_EQ(r.header("Content-Length"), "16");
}

// Polls every 5 ms and returns the flag's last value, so a change right at the deadline still
// counts.
bool waitFor(const std::atomic<bool>& flag, std::chrono::milliseconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (!flag && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(5ms);
    return flag;
}

TEST_F(ConnectionTest, AStopClosesIdleConnectionsAndLetsRequestsUnderWayFinish) {
    int idle = connectRaw(port_);
    std::string req = "GET /a HTTP/1.1\r\nHost: h\r\n\r\n";
    (void)!::send(idle, req.data(), req.size(), MSG_NOSIGNAL);
    char buf[512];
    // Waiting for the answer makes this a kept-alive connection between requests, which a stop may
    // close at once.
    ASSERT_GT(::recv(idle, buf, sizeof buf, 0), 0);
    int busy = connectRaw(port_);
    req = "GET /sleep?300 HTTP/1.1\r\nHost: h\r\n\r\n";
    (void)!::send(busy, req.data(), req.size(), MSG_NOSIGNAL);
    // The first handler was the one for /a, so two means that /sleep has begun and the stop finds
    // it under way.
    ASSERT_TRUE(handlersReach(2));

    server_->stop(5s);
    auto [idleRest, idleClosed] = readAll(idle, 1s);
    ::close(idle);
    EXPECT_TRUE(idleClosed);
    EXPECT_EQ(idleRest, "");
    auto [raw, closed] = readAll(busy, 2s);
    ::close(busy);
    EXPECT_TRUE(closed);
    auto replies = parseReplies(raw);
    ASSERT_EQ(replies.size(), 1u);
    EXPECT_EQ(replies[0].body, "slept");
    // The request did not ask for a close; the stop turns the reply into the connection's last.
    EXPECT_EQ(replies[0].header("Connection"), "close");
    // 1 s is well under the 5 s of grace, so run() must return when the last connection ends and
    // not sit out the rest.
    EXPECT_TRUE(waitFor(runEnded_, 1s)) << "the server did not end once its last connection had";
}

TEST_F(ConnectionTest, AfterTheGraceTimeHandlersAreCancelledAndStillAnswered) {
    int fd = connectRaw(port_);
    std::string req = "POST /wait-cancel HTTP/1.1\r\nHost: h\r\nContent-Length: 0\r\n\r\n";
    (void)!::send(fd, req.data(), req.size(), MSG_NOSIGNAL);
    ASSERT_TRUE(handlersReach(1));
    const auto start = std::chrono::steady_clock::now();
    // The handler would go on for 5 s by itself. An end after about 200 ms, with cancelSeen_ set,
    // shows that the grace time ran out and the cancel reached it.
    server_->stop(200ms);
    auto [raw, closed] = readAll(fd, 2s);
    ::close(fd);
    EXPECT_GE(std::chrono::steady_clock::now() - start, 190ms);
    EXPECT_TRUE(cancelSeen_);
    auto replies = parseReplies(raw);
    ASSERT_EQ(replies.size(), 1u);
    // Cancelling only sets a flag the handler looks at; it still returns normally, and its answer
    // is sent before the close.
    EXPECT_EQ(replies[0].body, "done");
    EXPECT_TRUE(closed);
    EXPECT_TRUE(waitFor(runEnded_, 1s));
}

TEST_F(ConnectionTest, AfterTheGraceTimeABodyStillArrivingIsCut) {
    int fd = connectRaw(port_);
    // Only 3 of the 10 announced bytes are sent, so readBody() is left waiting for the rest.
    std::string req = "POST /body HTTP/1.1\r\nHost: h\r\nContent-Length: 10\r\n\r\nabc";
    (void)!::send(fd, req.data(), req.size(), MSG_NOSIGNAL);
    ASSERT_TRUE(handlersReach(1));
    // The grace time ends well before the body's idle limit (300 ms), so the
    // stop, not the limit, is what ends the body even on a busy machine.
    server_->stop(100ms);
    auto [raw, closed] = readAll(fd, 2s);
    ::close(fd);
    EXPECT_TRUE(closed);
    EXPECT_EQ(raw, "");  // the handler's answer to a cut body is not sent
    EXPECT_TRUE(waitFor(runEnded_, 1s));
}

}  // namespace
}  // namespace melvo
