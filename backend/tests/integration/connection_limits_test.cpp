// Limits that keep clients from holding the service's memory or sockets: a
// reply nobody reads ends its connection after the write stall limit, and
// connections beyond the cap are closed at once instead of left hanging.
#include <gtest/gtest.h>

#include <random>
#include <thread>
#include <vector>

#include "support/fault_sockets.hpp"
#include "support/http_client.hpp"
#include "support/service.hpp"

namespace melvo::testing {
namespace {

using namespace std::chrono_literals;

// Text that compresses poorly, so the compressed body stays large.
std::string noisyScript(std::size_t size) {
    static constexpr char letters[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789+/";
    std::mt19937 gen(7);
    std::string out = "var s='";
    while (out.size() < size) out.push_back(letters[gen() % 64]);
    return out + "';\n";
}

TEST(ConnectionLimits, AReplyNobodyReadsEndsItsConnectionAfterTheStallLimit) {
    struct Case {
        std::string name;
        std::string acceptEncoding;  // gzip: a compressed body kept in memory
    };
    const Case cases[] = {{"a file streamed from disk", "identity"}, {"a compressed body from memory", "gzip"}};
    TempDir root;
    const std::string script = noisyScript(16 << 20);
    root.write("dist/big.js", script);
    Service svc({{"MELVO_WRITE_STALL_TIMEOUT_MS", "1000"}, {"STATIC_DIR", (root.path() / "dist").string()}});
    ASSERT_TRUE(svc.started()) << svc.log();
    // The compressed copy is made by a first request, on a pool of its own
    // that a busy machine may hold up: wait until it is what goes out.
    bool compressed = false;
    for (auto until = Clock::now() + 60s; !compressed && Clock::now() < until;) {
        const HttpReply r =
            request(svc.port(), "GET", "/big.js", {{"Accept-Encoding", "gzip"}}, std::nullopt, 30s);
        compressed = r.status == 200 && r.header("Content-Encoding") == "gzip";
        if (!compressed) std::this_thread::sleep_for(200ms);
    }
    ASSERT_TRUE(compressed);

    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const int fd = connectFrom(svc.port());
        ASSERT_GE(fd, 0);
        ASSERT_TRUE(sendAll(fd, "GET /big.js HTTP/1.1\r\nHost: 127.0.0.1\r\nAccept-Encoding: " + c.acceptEncoding +
                                    "\r\n\r\n"));
        // Reads nothing for several stall limits, then takes what is left.
        std::this_thread::sleep_for(4s);
        const Received got = readToEnd(fd, 10s);
        ::close(fd);
        EXPECT_TRUE(got.closed);
        EXPECT_EQ(statusOf(got.bytes), 200);
        EXPECT_LT(got.bytes.size(), script.size() / 2) << "the whole reply was still waiting";
    }
    EXPECT_EQ(get(svc.port(), "/api/health").status, 200);
}

TEST(ConnectionLimits, ConnectionsBeyondTheCapAreClosedAtOnce) {
    constexpr int cap = 5;
    Service svc(std::map<std::string, std::string>{{"MELVO_MAX_CONNECTIONS", std::to_string(cap)}});
    ASSERT_TRUE(svc.started()) << svc.log();
    // The start-up probe's connection may still be on its way out.
    std::this_thread::sleep_for(200ms);

    std::vector<int> held;
    for (int i = 0; i < cap; ++i) {
        held.push_back(connectFrom(svc.port()));
        ASSERT_GE(held.back(), 0);
    }
    std::this_thread::sleep_for(200ms);

    const auto started = Clock::now();
    const int extra = connectFrom(svc.port());
    ASSERT_GE(extra, 0);
    sendAll(extra, "GET /api/health HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n");
    const Received refused = readToEnd(extra, 5s);
    ::close(extra);
    EXPECT_TRUE(refused.closed);
    EXPECT_TRUE(refused.bytes.empty());
    EXPECT_LT(Clock::now() - started, 2s) << "the refused connection hung";

    // Room again once one of them goes.
    ::close(held.back());
    held.pop_back();
    int status = 0;
    for (auto until = Clock::now() + 3s; status != 200 && Clock::now() < until;) {
        status = get(svc.port(), "/api/health").status;
        if (status != 200) std::this_thread::sleep_for(50ms);
    }
    EXPECT_EQ(status, 200);
    for (int fd : held) ::close(fd);
}

// Two thousand clients each send 120 KB of a head and then stall: together
// they would hold about 260 MiB. Requests still arriving share a budget of
// 64 MiB, the slowest closed first, and a quick client is still served.
TEST(ConnectionLimits, RequestsStillArrivingShareOneBudgetTheSlowestClosedFirst) {
    raiseFileLimit();
    Service svc;
    ASSERT_TRUE(svc.started()) << svc.log();
    const long before = residentKiB(svc.pid());
    constexpr int clients = 2000;
    const std::string head = "GET /api/health HTTP/1.1\r\nHost: 127.0.0.1\r\nX-Slow: " + std::string(120 * 1000, 'a');
    std::vector<int> fds;
    for (int i = 0; i < clients; ++i) {
        const int fd = connectFrom(svc.port(), loopbackSource(2 + i % 50));
        ASSERT_GE(fd, 0) << "client " << i;
        if (!sendAll(fd, head)) break;  // closed already: the budget was reached
        fds.push_back(fd);
    }
    std::this_thread::sleep_for(500ms);
    const long grown = residentKiB(svc.pid()) - before;
    // The first ones have waited longest with the same bytes: they go first.
    int firstClosed = 0;
    for (int i = 0; i < 100 && i < static_cast<int>(fds.size()); ++i) {
        pollfd p{fds[i], POLLIN, 0};
        if (::poll(&p, 1, 0) == 1) ++firstClosed;
    }
    EXPECT_GE(firstClosed, 90);
    EXPECT_EQ(get(svc.port(), "/api/health").status, 200);
    for (int fd : fds) ::close(fd);
    if (!serviceUnderAddressSanitizer()) {
        EXPECT_LT(grown, 128 * 1024) << grown << " KiB held by stalled heads";
    }
}

}  // namespace
}  // namespace melvo::testing
