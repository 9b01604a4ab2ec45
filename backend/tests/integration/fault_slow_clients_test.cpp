// Clients that trickle their request headers in a byte at a time are cut off
// when the header time limit runs out, and they hold up no one else meanwhile.
// Bodies have limits too: one that stops arriving, or takes too long as a
// whole, ends its exchange with 408.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <thread>
#include <vector>

#include "support/config_fixture.hpp"
#include "support/fault_sockets.hpp"
#include "support/http_client.hpp"
#include "support/service.hpp"

namespace melvo::testing {
namespace {

using namespace std::chrono_literals;

constexpr int slowClients = 500;
// The service is started with this header limit (15 s by default) to keep
// the test short; the drip of one byte a second cannot finish within it.
constexpr auto headerLimit = 5s;

struct SlowClient {
    int fd = -1;
    Clock::time_point connectedAt;
    std::optional<Clock::time_point> closedAt;
    std::size_t sent = 0;
    std::string received;
};

TEST(SlowClients, DrippedHeadersAreCutOffAtTheLimitWhileOthersAreServed) {
    raiseFileLimit();
    Service svc({{"MELVO_HEADER_TIMEOUT_MS", std::to_string(std::chrono::milliseconds(headerLimit).count())}});
    ASSERT_TRUE(svc.started()) << svc.log();

    // Longer than the drip can finish within the limit, so only the limit can
    // end these requests.
    const std::string request = "GET /api/health HTTP/1.1\r\nHost: 127.0.0.1\r\nX-Slow: " + std::string(60, 'a') +
                                "\r\n\r\n";
    std::vector<SlowClient> slow(slowClients);
    for (int i = 0; i < slowClients; ++i) {
        // Spread over source addresses: one address would crowd its port range.
        slow[i].fd = connectFrom(svc.port(), loopbackSource(2 + i % 50));
        ASSERT_GE(slow[i].fd, 0) << "client " << i;
        slow[i].connectedAt = Clock::now();
        ASSERT_TRUE(sendAll(slow[i].fd, request.substr(0, 1)));
        slow[i].sent = 1;
    }

    // The drip: one byte a second to every client still connected; a close or
    // reset by the service is noted when it happens.
    std::atomic<bool> dripping{true};
    std::thread drip([&] {
        auto nextTick = Clock::now() + 1s;
        const auto giveUp = Clock::now() + headerLimit + 8s;
        std::vector<pollfd> polls;
        std::vector<int> owner;
        while (Clock::now() < giveUp) {
            polls.clear();
            owner.clear();
            for (int i = 0; i < slowClients; ++i) {
                if (slow[i].closedAt) continue;
                polls.push_back({slow[i].fd, POLLIN, 0});
                owner.push_back(i);
            }
            if (polls.empty()) break;
            const auto wait = std::chrono::duration_cast<std::chrono::milliseconds>(nextTick - Clock::now());
            ::poll(polls.data(), polls.size(), static_cast<int>(std::max<long long>(0, wait.count())));
            for (std::size_t k = 0; k < polls.size(); ++k) {
                if (!(polls[k].revents & (POLLIN | POLLHUP | POLLERR))) continue;
                SlowClient& c = slow[owner[k]];
                char buf[4096];
                const ssize_t n = ::recv(c.fd, buf, sizeof buf, MSG_DONTWAIT);
                if (n > 0) {
                    c.received.append(buf, static_cast<std::size_t>(n));
                } else if (n == 0 || (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR)) {
                    c.closedAt = Clock::now();
                }
            }
            if (Clock::now() >= nextTick) {
                for (auto& c : slow) {
                    if (c.closedAt || c.sent >= request.size()) continue;
                    if (::send(c.fd, request.data() + c.sent, 1, MSG_NOSIGNAL | MSG_DONTWAIT) == 1) ++c.sent;
                }
                nextTick += 1s;
            }
        }
        dripping = false;
    });

    // Ordinary clients keep coming while the slow ones hang on.
    struct Served {
        int status;
        std::chrono::milliseconds took;
    };
    std::vector<Served> served;
    while (dripping) {
        const auto started = Clock::now();
        const HttpReply r = get(svc.port(), "/api/health");
        served.push_back({r.status, std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - started)});
        std::this_thread::sleep_for(250ms);
    }
    drip.join();

    int cutEarly = 0, leftOpen = 0, answered = 0;
    for (auto& c : slow) {
        if (!c.closedAt) {
            ++leftOpen;
        } else if (*c.closedAt - c.connectedAt < headerLimit - 500ms) {
            ++cutEarly;
        }
        // The request never became whole, so it must never have been answered as one.
        if (statusOf(c.received) == 200) ++answered;
        ::close(c.fd);
    }
    EXPECT_EQ(leftOpen, 0) << "slow clients still connected well after the header limit";
    EXPECT_EQ(cutEarly, 0) << "slow clients cut off before the header limit although bytes kept coming";
    EXPECT_EQ(answered, 0);

    // About 4 a second for as long as the limit; a third fewer leaves room for a busy machine.
    ASSERT_GE(served.size(), static_cast<std::size_t>(headerLimit / 250ms * 2 / 3));
    for (const Served& s : served) {
        EXPECT_EQ(s.status, 200);
        EXPECT_LT(s.took, 3s) << "an ordinary request was held up by the slow clients";
    }
    EXPECT_EQ(get(svc.port(), "/api/health").status, 200);
}

TEST(SlowClients, BodiesThatStallOrTakeTooLongAreCutWith408) {
    ConfigService s({{"MELVO_BODY_IDLE_TIMEOUT_MS", "500"}, {"MELVO_BODY_TIMEOUT_MS", "2000"}});
    const fs::path file = s.docsDir() / "config.json";
    const std::string before = slurp(file);
    const std::string body = R"({"serverUrl":"http://nas:4533","username":"dribbler","password":"p"})";
    const std::string head = "PUT /api/config HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: application/json\r\n"
                             "Content-Length: " +
                             std::to_string(body.size()) + "\r\n\r\n";
    struct Case {
        std::string name;
        std::size_t sent;  // body bytes sent, `piece` at a time, `gap` apart
        std::size_t piece;
        std::chrono::milliseconds gap;
        int status;
        std::chrono::milliseconds atLeast, atMost;  // from the head to the reply
    };
    const Case cases[] = {
        {"stalled halfway", body.size() / 2, body.size() / 2, 0ms, 408, 450ms, 1500ms},
        {"arriving, but not whole in time", body.size(), 1, 100ms, 408, 1950ms, 3000ms},
        {"dribbled within both limits", body.size(), 5, 80ms, 200, 1000ms, 1900ms},
    };
    for (const Case& c : cases) {
        const int fd = connectFrom(s.port());
        ASSERT_TRUE(sendAll(fd, head));
        const auto start = Clock::now();
        for (std::size_t at = 0; at < c.sent; at += c.piece) {
            if (at > 0) std::this_thread::sleep_for(c.gap);
            if (!sendAll(fd, body.substr(at, std::min(c.piece, c.sent - at)))) break;
        }
        ReplyReader reader(fd);
        const Reply r = reader.next(false, 5s);
        const auto took = Clock::now() - start;
        const Received rest = readToEnd(fd, 2s);
        ::close(fd);
        EXPECT_EQ(r.status, c.status) << c.name;
        EXPECT_GE(took, c.atLeast) << c.name;
        EXPECT_LE(took, c.atMost) << c.name;
        if (c.status == 408) {
            EXPECT_EQ(r.body, "408 Request Timeout\n") << c.name;
            EXPECT_TRUE(r.closes) << c.name;
            EXPECT_TRUE(rest.closed) << c.name;
            EXPECT_EQ(slurp(file), before) << c.name;
        }
    }
    EXPECT_NE(slurp(file).find("dribbler"), std::string::npos);
}

}  // namespace
}  // namespace melvo::testing
