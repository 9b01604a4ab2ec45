// What the two AI endpoints share: the switch, the per-client allowance, the
// AI time limit and the tie between the browser's connection and the model
// call.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "support/ai_endpoint_fixture.hpp"
#include "support/fault_sockets.hpp"

namespace melvo::testing {
namespace {

constexpr std::string_view recommendationsPath = "/api/ai/recommendations";
constexpr std::string_view artistsPath = "/api/ai/artists";
const std::string recommendationBody = R"({"song":{"title":"T","artist":"A"}})";
const std::string stationBody = R"({"seed":{"title":"T","artist":"A"},"artists":["歌手A"]})";

TEST(AiLimits, BothEndpointsShareOneAllowanceOf20) {
    FakeModelServer model;
    Service svc(aiEnv(model));
    for (int i = 0; i < 20; ++i) {
        HttpReply r = i % 2 ? postJson(svc, artistsPath, stationBody) : postJson(svc, recommendationsPath, recommendationBody);
        ASSERT_EQ(r.status, 200) << "request " << i + 1;
    }
    // Refused before the body is read, whatever the body holds.
    for (auto path : {artistsPath, recommendationsPath}) {
        HttpReply r = postJson(svc, path, "not JSON");
        EXPECT_EQ(r.status, 429) << path;
        // Whole seconds until the client's window ends, the same in the text.
        const int retryAfter = std::atoi(r.header("Retry-After").c_str());
        EXPECT_GE(retryAfter, 1) << r.header("Retry-After");
        EXPECT_LE(retryAfter, 60) << r.header("Retry-After");
        EXPECT_EQ(r.body, errorBody("请求过于频繁，请 " + std::to_string(retryAfter) + " 秒后再试。")) << path;
    }
    EXPECT_EQ(model.requestCount(), 20u);
}

TEST(AiLimits, EachPlatformUserBehindOneAddressHasAnAllowanceOfTheirOwn) {
    FakeModelServer model;
    Service svc(aiEnv(model));
    auto call = [&](std::string_view user) {
        HeaderList headers = {{"Content-Type", "application/json"}};
        if (!user.empty()) headers.emplace_back("X-HC-User-ID", std::string(user));
        return request(svc.port(), "POST", recommendationsPath, headers, recommendationBody).status;
    };
    for (int i = 0; i < 20; ++i) ASSERT_EQ(call("alice"), 200) << "request " << i + 1;
    EXPECT_EQ(call("alice"), 429);
    // The rest of the household, and a request that names no user, still get through.
    EXPECT_EQ(call("bob"), 200);
    EXPECT_EQ(call(""), 200);
    EXPECT_EQ(call("alice"), 429);
}

TEST(AiLimits, APlatformUserNameLongerThan256BytesIsRefused) {
    FakeModelServer model;
    Service svc(aiEnv(model));
    auto call = [&](std::string_view path, std::size_t length) {
        const HeaderList headers = {{"Content-Type", "application/json"}, {"X-HC-User-ID", std::string(length, 'u')}};
        return request(svc.port(), path == "/api/config" ? "GET" : "POST", path, headers,
                       path == "/api/config" ? std::nullopt : std::optional<std::string>(recommendationBody));
    };
    for (std::string_view path : {recommendationsPath, artistsPath, std::string_view("/api/config")}) {
        const HttpReply refused = call(path, 257);
        EXPECT_EQ(refused.status, 400) << path;
        EXPECT_EQ(refused.body, errorBody("X-HC-User-ID 太长（最多 256 字节）。")) << path;
    }
    EXPECT_EQ(call(recommendationsPath, 256).status, 200);
    EXPECT_EQ(model.requestCount(), 1u);
}

TEST(AiLimits, SwitchedOffRequestsAreNotCountedButBadBodiesAre) {
    TempDir dir;
    const auto configPath = dir.write("config.json", R"({"aiRecommendation":{"enabled":false}})");
    FakeModelServer model;
    Service svc(aiEnv(model, {{"CONFIG_PATH", configPath.string()}}));

    for (int i = 0; i < 25; ++i) {
        HttpReply r = postJson(svc, i % 2 ? artistsPath : recommendationsPath, "not JSON");
        ASSERT_EQ(r.status, 503) << "request " << i + 1;
        ASSERT_EQ(r.body, errorBody("AI 推荐未启用"));
    }

    // Settings are read afresh for every request.
    dir.write("config.json", R"({"aiRecommendation":{"enabled":true}})");
    for (int i = 0; i < 20; ++i) {
        HttpReply r = postJson(svc, i % 2 ? artistsPath : recommendationsPath, "not JSON");
        ASSERT_EQ(r.status, 400) << "request " << i + 1;
    }
    EXPECT_EQ(postJson(svc, artistsPath, stationBody).status, 429);
    EXPECT_EQ(model.requestCount(), 0u);
}

TEST(AiLimits, ModelCallPastTheTimeLimitIsAnswered504) {
    FakeModelServer model;
    model.setDefault(ScriptedReply::of(ScriptedReply::Kind::hang));
    Service svc(aiEnv(model, {{"AI_TIMEOUT_MS", "300"}}));
    for (auto [path, body] : {std::pair{artistsPath, stationBody}, std::pair{recommendationsPath, recommendationBody}}) {
        const auto start = std::chrono::steady_clock::now();
        HttpReply r = postJson(svc, path, body);
        EXPECT_EQ(r.status, 504) << path;
        EXPECT_EQ(r.body, errorBody("AI 上游请求超时")) << path;
        EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5)) << path;
    }
}

// Sends a whole request on a connection of its own and leaves it open.
int sendAndKeepOpen(int port, const std::string& path, const std::string& body) {
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(static_cast<uint16_t>(port));
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (fd < 0 || ::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) return -1;
    const std::string req = "POST " + path + " HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: application/json\r\n" +
                            "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
    if (::send(fd, req.data(), req.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(req.size())) {
        ::close(fd);
        return -1;
    }
    return fd;
}

TEST(AiLimits, BrowserGoingAwayAbortsTheModelCall) {
    FakeModelServer model;
    model.setDefault(ScriptedReply::of(ScriptedReply::Kind::hang));
    Service svc(aiEnv(model));  // 30 s time limit: only the disconnect can end the call early
    std::size_t n = 0;
    for (auto [path, body] : {std::pair{artistsPath, stationBody}, std::pair{recommendationsPath, recommendationBody}}) {
        const int fd = sendAndKeepOpen(svc.port(), std::string(path), body);
        ASSERT_GE(fd, 0);
        ++n;
        ASSERT_TRUE(model.waitForRequests(n)) << path;
        ::close(fd);
        EXPECT_TRUE(model.waitForClientClose(n, std::chrono::seconds(3))) << path;
    }
    // The service goes on serving.
    model.setDefault(ScriptedReply::openAiText("[\"歌手A\"]"));
    EXPECT_EQ(postJson(svc, artistsPath, stationBody).body, R"({"artists":["歌手A"]})");
}

TEST(AiLimits, BytesSentDuringTheCallDoNotHideTheClientLeaving) {
    FakeModelServer model;
    model.setDefault(ScriptedReply::of(ScriptedReply::Kind::hang));
    Service svc(aiEnv(model));
    // One byte, a whole pipelined request, and more than a request head may
    // hold: after each the client leaves, and the call ends with it.
    const std::string nextRequest = "GET /api/health HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";
    const std::string flood(300 * 1024, 'x');
    std::size_t n = 0;
    for (const std::string* extra : {&nextRequest, &flood}) {
        for (std::string_view more : {std::string_view("G"), std::string_view(*extra)}) {
            const int fd = sendAndKeepOpen(svc.port(), std::string(artistsPath), stationBody);
            ASSERT_GE(fd, 0);
            ++n;
            ASSERT_TRUE(model.waitForRequests(n));
            ASSERT_EQ(::send(fd, more.data(), more.size(), MSG_NOSIGNAL), static_cast<ssize_t>(more.size()));
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
            ::close(fd);
            EXPECT_TRUE(model.waitForClientClose(n, std::chrono::seconds(3))) << more.size() << " bytes sent";
        }
    }
}

TEST(AiLimits, ARequestPipelinedBehindAModelCallIsAnsweredAfterIt) {
    FakeModelServer model;
    ScriptedReply slow = ScriptedReply::openAiText("[\"歌手A\"]");
    slow.delay = std::chrono::milliseconds(300);
    model.setDefault(slow);
    Service svc(aiEnv(model));
    const int fd = sendAndKeepOpen(svc.port(), std::string(artistsPath), stationBody);
    ASSERT_GE(fd, 0);
    ASSERT_TRUE(model.waitForRequests(1));
    const std::string next = "GET /api/health HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n";
    ASSERT_EQ(::send(fd, next.data(), next.size(), MSG_NOSIGNAL), static_cast<ssize_t>(next.size()));
    const Received got = readToEnd(fd, std::chrono::seconds(5));
    ::close(fd);
    EXPECT_TRUE(got.closed);
    EXPECT_NE(got.bytes.find(R"({"artists":["歌手A"]})"), std::string::npos) << got.bytes;
    EXPECT_NE(got.bytes.find(R"("status":"ok")"), std::string::npos) << got.bytes;
}

// Twenty station requests of 512 KiB, each with 170,000 empty songs in its
// recent list, wait for a model that does not answer: only the songs used are
// kept, so the waiting requests hold next to nothing.
TEST(AiLimits, WaitingRequestsHoldOnlyWhatTheCallUses) {
    FakeModelServer model;
    model.setDefault(ScriptedReply::of(ScriptedReply::Kind::hang));
    Service svc(aiEnv(model));
    std::string body = R"({"seed":{"title":"T","artist":"A"},"artists":["歌手A"],"recent":[{})";
    while (body.size() < 510 * 1024) body += ",{}";
    body += "]}";
    const long before = residentKiB(svc.pid());
    std::vector<int> fds;
    for (int i = 0; i < 20; ++i) {
        const int fd = sendAndKeepOpen(svc.port(), std::string(artistsPath), body);
        ASSERT_GE(fd, 0);
        fds.push_back(fd);
        ASSERT_TRUE(model.waitForRequests(fds.size())) << "request " << i + 1;
    }
    const long grown = residentKiB(svc.pid()) - before;
    for (int fd : fds) ::close(fd);
    if (!serviceUnderAddressSanitizer()) {
        EXPECT_LT(grown, 64 * 1024) << grown << " KiB held by 20 waiting requests";
    }
    // The songs used still reach the prompt.
    const std::string prompt = model.requests().back().body;
    EXPECT_NE(prompt.find("T - A"), std::string::npos) << prompt.substr(0, 400);
}

}  // namespace
}  // namespace melvo::testing
