// A misbehaving model API, seen through the real service: calls that hang
// while the browser leaves, replies past the size cap, bytes that are not
// UTF-8, and connections reset before or during the reply. Every case gets
// one sound reply (or none, once the browser is gone) and the service goes on.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "support/ai_endpoint_fixture.hpp"
#include "core/json_binder.hpp"
#include "core/json_reader.hpp"
#include "core/json_writer.hpp"
#include "support/fault_sockets.hpp"

namespace melvo::testing {
namespace {

using namespace std::chrono_literals;
using Kind = ScriptedReply::Kind;

constexpr std::string_view artistsPath = "/api/ai/artists";
constexpr std::string_view recommendationsPath = "/api/ai/recommendations";
constexpr std::size_t replyCap = 2097152;
const std::string stationBody = R"({"seed":{"title":"晴天","artist":"周杰伦"},"artists":["歌手A","歌手B"]})";
const std::string freeBody = R"({"song":{"title":"晴天","artist":"周杰伦"}})";

std::string postText(std::string_view path, const std::string& body) {
    return "POST " + std::string(path) + " HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: application/json\r\n" +
           "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
}

// A whole OpenAI-compatible reply of exactly `size` bytes whose text is
// `content`: white space before the final brace pads it, so a cut anywhere
// leaves a document that no longer decodes.
std::string paddedReply(std::string_view content, std::size_t size) {
    std::string body = R"({"choices":[{"message":{"content":)";
    json::appendQuoted(body, content);
    body += "}}]";
    body.append(size - body.size() - 1, ' ');
    body += "}";
    return body;
}

// An upstream that reads one request per connection, sends `prefix` and then
// resets the connection (RST), as a crashing or overloaded API server does.
class ResettingUpstream {
public:
    explicit ResettingUpstream(std::string prefix) : prefix_(std::move(prefix)) {
        listenFd_ = listenOnLoopback(16, port_);
        thread_ = std::thread([this] { run(); });
    }
    ~ResettingUpstream() {
        ::shutdown(listenFd_, SHUT_RDWR);
        thread_.join();
        ::close(listenFd_);
    }
    std::string url() const { return "http://127.0.0.1:" + std::to_string(port_) + "/v1/chat/completions"; }
    int requests() const { return requests_; }

private:
    void run() {
        for (;;) {
            const int fd = ::accept4(listenFd_, nullptr, nullptr, SOCK_CLOEXEC);
            if (fd < 0) return;
            std::string in;
            char buf[16384];
            std::size_t headEnd = std::string::npos;
            std::size_t want = 0;
            for (;;) {
                pollfd p{fd, POLLIN, 0};
                if (::poll(&p, 1, 5000) <= 0) break;
                const ssize_t n = ::recv(fd, buf, sizeof buf, 0);
                if (n <= 0) break;
                in.append(buf, static_cast<std::size_t>(n));
                if (headEnd == std::string::npos && (headEnd = in.find("\r\n\r\n")) != std::string::npos) {
                    std::string lower = in.substr(0, headEnd);
                    for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
                    const auto at = lower.find("content-length:");
                    want = headEnd + 4 + (at == std::string::npos ? 0 : std::strtoull(lower.c_str() + at + 15, nullptr, 10));
                }
                if (headEnd != std::string::npos && in.size() >= want) break;
            }
            ++requests_;
            sendAll(fd, prefix_);
            linger hard{1, 0};
            ::setsockopt(fd, SOL_SOCKET, SO_LINGER, &hard, sizeof hard);
            ::close(fd);
        }
    }

    std::string prefix_;
    int listenFd_ = -1;
    int port_ = 0;
    std::atomic<int> requests_{0};
    std::thread thread_;
};

TEST(FaultModelApi, BrowserLeavingClosesTheStuckModelCallWithinASecond) {
    raiseFileLimit();
    FakeModelServer model;
    Service svc(aiEnv(model));  // 30 s AI time limit: only the browser leaving can end these calls early
    ASSERT_TRUE(svc.started()) << svc.log();

    // Stuck before the reply, stuck in the middle of the body, and a body
    // that comes a byte at a time.
    ScriptedReply trickle = ScriptedReply::openAiText(std::string(4096, ' '));
    trickle.dripBytes = 1;
    trickle.dripInterval = 200ms;
    const std::vector<std::pair<std::string, ScriptedReply>> stalls = {
        {"no reply", ScriptedReply::of(Kind::hang)},
        {"headers then nothing", ScriptedReply::of(Kind::headersThenHang)},
        {"a trickling body", trickle},
    };
    constexpr int browsersPerStall = 10;
    std::size_t sent = 0, closed = 0;
    int source = 2;
    for (const auto& [name, stall] : stalls) {
        SCOPED_TRACE(name);
        model.setDefault(stall);
        std::vector<int> browsers;
        for (int i = 0; i < browsersPerStall; ++i) {
            // Both endpoints; each browser from an address of its own, so the
            // per-client allowance never interferes.
            const int fd = connectFrom(svc.port(), loopbackSource(source++));
            ASSERT_GE(fd, 0);
            ASSERT_TRUE(sendAll(fd, i % 2 ? postText(artistsPath, stationBody) : postText(recommendationsPath, freeBody)));
            browsers.push_back(fd);
        }
        sent += browsers.size();
        ASSERT_TRUE(model.waitForRequests(sent, 10s)) << "the model calls never started";
        // Let the stalled replies begin before the browsers leave.
        std::this_thread::sleep_for(300ms);
        ASSERT_EQ(model.connectionsClosedByClient(), closed);

        for (int fd : browsers) ::close(fd);
        closed += browsers.size();
        EXPECT_TRUE(model.waitForClientClose(closed, 1s))
            << model.connectionsClosedByClient() - (closed - browsers.size()) << " of " << browsers.size()
            << " model connections closed within a second";
    }

    model.setDefault(ScriptedReply::openAiText(R"(["歌手B"])"));
    EXPECT_EQ(postJson(svc, artistsPath, stationBody).body, R"({"artists":["歌手B"]})");
}

TEST(FaultModelApi, RepliesBeyondTwoMebibytesAreCutAndNeverAnsweredAsWhole) {
    FakeModelServer model;
    Service svc(aiEnv(model, {{"AI_TIMEOUT_MS", "20000"}}));
    ASSERT_TRUE(svc.started()) << svc.log();

    ScriptedReply flood = ScriptedReply::of(Kind::endless);
    flood.body = std::string(64 * 1024, 'x');
    ScriptedReply hugeError = ScriptedReply::json(500, std::string(replyCap + 1, 'e'));
    hugeError.headers.emplace_back("Content-Type", "text/plain");
    struct Case {
        std::string name;
        ScriptedReply reply;
        int status;
        std::string body;
    };
    const Case cases[] = {
        {"exactly the cap", ScriptedReply::json(200, paddedReply(R"(["歌手A"])", replyCap)), 200,
         R"({"artists":["歌手A"]})"},
        // Cut by one byte: the closing brace is lost, so nothing decodes,
        // and the owner hears of it.
        {"one byte over", ScriptedReply::json(200, paddedReply(R"(["歌手A"])", replyCap + 1)), 502,
         errorBody("AI 上游的回复无法使用：回复不是 JSON")},
        // Cut at the cap, not read until the time limit.
        {"endless body", flood, 502, errorBody("AI 上游的回复无法使用：回复不是 JSON")},
        {"error status with a huge body", hugeError, 502, errorBody("AI 上游请求失败: HTTP 500")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        model.enqueue(c.reply);
        if (c.reply.status == 500) model.enqueue(c.reply);  // the one retry a 500 gets
        const HttpReply r = postJson(svc, artistsPath, stationBody);
        EXPECT_EQ(r.status, c.status);
        EXPECT_EQ(r.body, c.body);
    }
    EXPECT_EQ(model.requestCount(), std::size(cases) + 1);
}

TEST(FaultModelApi, BytesThatAreNotUtf8NeverReachTheBrowser) {
    FakeModelServer model;
    Service svc(aiEnv(model));
    ASSERT_TRUE(svc.started()) << svc.log();

    // Raw reply bodies: the invalid bytes sit inside the JSON strings, or
    // break the JSON itself.
    auto raw = [](std::string content) {
        return ScriptedReply::json(200, R"({"choices":[{"message":{"content":")" + content + R"("}}]})");
    };
    struct Case {
        std::string name;
        std::string_view path;
        std::string body;
        ScriptedReply reply;
        std::string want;   // the exact reply, when known
        std::string holds;  // text the reply must keep (free suggestions echo the model)
        int status = 200;
    };
    const Case cases[] = {
        {"names with broken bytes are not on the list", artistsPath, stationBody,
         raw("[\\\"\xff歌手A\\\",\\\"歌手\xe6\\\",\\\"歌手B\\\"]"), R"({"artists":["歌手B"]})", ""},
        {"a cut character after a listed name", artistsPath, stationBody, raw("歌手A\xe6\\n歌手B"),
         R"({"artists":["歌手B"]})", ""},
        {"broken bytes outside the strings", artistsPath, stationBody,
         ScriptedReply::json(200, "\xff{\"choices\":[{\"message\":{\"content\":\"[\\\"歌手A\\\"]\"}}]}"),
         errorBody("AI 上游的回复无法使用：回复不是 JSON"), "", 502},
        {"free suggestions carry the model's own text", recommendationsPath, freeBody,
         raw("《稻\xff香》- 周\xfe杰伦\\n《七里香》- \xe5\xa4"), "", "七里香"},
        {"an overlong slash and a lone surrogate", recommendationsPath, freeBody,
         raw("《a\xc0\xaf" "b》- \xed\xa0\x80" "x"), "", "x"},
    };
    int source = 2;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        model.enqueue(c.reply);
        const int fd = connectFrom(svc.port(), loopbackSource(source++));
        ASSERT_GE(fd, 0);
        ASSERT_TRUE(sendAll(fd, postText(c.path, c.body)));
        ReplyReader reader(fd);
        const Reply r = reader.next(false);
        ::close(fd);
        ASSERT_EQ(r.status, c.status) << r.head << r.body;
        EXPECT_TRUE(validUtf8(r.body)) << r.body;
        EXPECT_TRUE(json::parseDocument(r.body).ok()) << r.body;
        if (!c.want.empty()) {
            EXPECT_EQ(r.body, c.want);
        }
        if (!c.holds.empty()) {
            EXPECT_NE(r.body.find(c.holds), std::string::npos) << r.body;
        }
    }
}

TEST(FaultModelApi, ResetConnectionsGiveTheirOwnFailure) {
    const std::string head = "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: 4096\r\n\r\n";
    struct Case {
        std::string name;
        std::string prefix;
        std::string body;
    };
    const Case cases[] = {
        {"reset before any reply", "", errorBody("AI 上游请求失败")},
        {"reset after part of the status line", "HTTP/1.1 2", errorBody("AI 上游请求失败")},
        {"reset in the middle of the body", head + R"({"choices":[{"message":{"content":"[\"歌)",
         errorBody("AI 上游响应读取失败")},
    };
    FakeModelServer healthy;
    healthy.setDefault(ScriptedReply::openAiText(R"(["歌手A"])"));
    TempDir dir;
    const auto configPath = dir.write("config.json", "{}");
    Service svc(aiEnv(healthy, {{"CONFIG_PATH", configPath.string()}}));
    ASSERT_TRUE(svc.started()) << svc.log();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ResettingUpstream upstream(c.prefix);
        // Settings are read per request: point the service at the resetting
        // upstream, with a key of its own (the environment's stays with its server).
        dir.write("config.json", R"({"aiRecommendation":{"enabled":true,"apiKey":"sk-reset","apiUrl":")" +
                                     upstream.url() + R"("}})");
        for (auto path : {artistsPath, recommendationsPath}) {
            const HttpReply r = postJson(svc, path, path == artistsPath ? stationBody : freeBody);
            EXPECT_EQ(r.status, 502) << path;
            EXPECT_EQ(r.body, c.body) << path;
        }
        EXPECT_GE(upstream.requests(), 2);
    }
    // Back to a sound upstream: the service is unharmed.
    dir.write("config.json", "{}");
    EXPECT_EQ(postJson(svc, artistsPath, stationBody).body, R"({"artists":["歌手A"]})");
    EXPECT_EQ(svc.log().find("test-key"), std::string::npos);
}

}  // namespace
}  // namespace melvo::testing
