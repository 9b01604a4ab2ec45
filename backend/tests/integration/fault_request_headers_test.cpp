// Requests whose head runs to a mebibyte: refused without being held whole,
// many at once, while the service goes on answering everyone else.
#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include "support/fault_sockets.hpp"
#include "support/http_client.hpp"
#include "support/service.hpp"

namespace melvo::testing {
namespace {

using namespace std::chrono_literals;

constexpr std::size_t mebibyte = 1 << 20;

struct Shape {
    std::string name;
    std::string request;
};

std::vector<Shape> oversizedHeads() {
    std::string manyFields = "GET /api/health HTTP/1.1\r\nHost: 127.0.0.1\r\n";
    for (int i = 0; manyFields.size() < mebibyte; ++i) {
        manyFields += "X-Field-" + std::to_string(i) + ": " + std::string(100, 'v') + "\r\n";
    }
    return {
        // Within the head's limit, but longer than one field may be.
        {"one field of 70 KiB", "GET /api/health HTTP/1.1\r\nHost: 127.0.0.1\r\nX-Big: " + std::string(70 * 1024, 'b') +
                                    "\r\n\r\n"},
        {"one field of a mebibyte",
         "GET /api/health HTTP/1.1\r\nHost: 127.0.0.1\r\nX-Big: " + std::string(mebibyte, 'b') + "\r\n\r\n"},
        {"ten thousand small fields", manyFields + "\r\n"},
        {"a request target of a mebibyte", "GET /" + std::string(mebibyte, 'p') + " HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n"},
        {"a cookie of a mebibyte, as a POST with a body",
         "POST /api/config HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: 2\r\nCookie: " +
             std::string(mebibyte, 'c') + "\r\n\r\n{}"},
        // The head never ends; the size alone must end it, not the header time limit.
        {"a mebibyte head that never ends", "GET /api/health HTTP/1.1\r\nHost: 127.0.0.1\r\nX-Big: " +
                                                std::string(mebibyte, 'b')},
    };
}

// Sends the whole request (the service may stop reading, and even reset,
// part way) and gives what came back before the service closed.
Received exchange(int port, const std::string& request) {
    const int fd = connectFrom(port);
    if (fd < 0) return {};
    std::thread sender([&] { sendAll(fd, request); });
    Received got = readToEnd(fd, 10s);
    ::shutdown(fd, SHUT_RDWR);
    sender.join();
    ::close(fd);
    return got;
}

TEST(FaultRequestHeaders, AMebibyteOfHeadIsRefusedAndServingGoesOn) {
    raiseFileLimit();
    Service svc;
    ASSERT_TRUE(svc.started()) << svc.log();

    for (const Shape& shape : oversizedHeads()) {
        SCOPED_TRACE(shape.name);
        const auto started = Clock::now();
        const Received got = exchange(svc.port(), shape.request);
        // Refused with 431 and the connection closed, well before the header
        // time limit would have ended it.
        EXPECT_TRUE(got.closed);
        EXPECT_LT(Clock::now() - started, 8s);
        EXPECT_EQ(statusOf(got.bytes), 431) << got.bytes.substr(0, 200);
        EXPECT_NE(got.bytes.find("Connection: close\r\n"), std::string::npos) << got.bytes.substr(0, 200);
        EXPECT_EQ(get(svc.port(), "/api/health").status, 200);
    }

    // Many at once, each from a connection of its own.
    const auto shapes = oversizedHeads();
    std::vector<std::thread> senders;
    std::vector<int> statuses(40);
    for (std::size_t i = 0; i < statuses.size(); ++i) {
        senders.emplace_back([&, i] { statuses[i] = statusOf(exchange(svc.port(), shapes[i % shapes.size()].request).bytes); });
    }
    for (auto& t : senders) t.join();
    for (std::size_t i = 0; i < statuses.size(); ++i) EXPECT_EQ(statuses[i], 431) << shapes[i % shapes.size()].name;

    const HttpReply after = get(svc.port(), "/api/health");
    EXPECT_EQ(after.status, 200);
    EXPECT_NE(after.body.find("\"status\""), std::string::npos) << after.body;
}

// A folded framing header is read one way here and maybe another by a proxy
// in front: the request is refused, and nothing of it reaches a handler.
TEST(FaultRequestHeaders, AFoldedHeaderIsRefusedWith400) {
    Service svc;
    ASSERT_TRUE(svc.started()) << svc.log();
    const std::string chunked = "5\r\nhello\r\n0\r\n\r\n";
    for (const std::string& framing :
         {"Transfer-Encoding:\r\n chunked\r\nContent-Length: " + std::to_string(chunked.size()),
          "Content-Length:\r\n\t" + std::to_string(chunked.size()), "X-Note: one\r\n two\r\nContent-Length: " +
                                                                        std::to_string(chunked.size())}) {
        const Received got =
            exchange(svc.port(), "PUT /api/config HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: application/json\r\n" +
                                     framing + "\r\n\r\n" + chunked + "GET /api/health HTTP/1.1\r\nHost: a\r\n\r\n");
        EXPECT_EQ(statusOf(got.bytes), 400) << framing << "\n" << got.bytes;
        EXPECT_TRUE(got.closed) << framing;
        EXPECT_EQ(got.bytes.find("HTTP/1.1", 1), std::string::npos) << "a second reply: " << got.bytes;
    }
    EXPECT_EQ(svc.log().find("配置已保存"), std::string::npos) << svc.log();
}

}  // namespace
}  // namespace melvo::testing
