// Stopping the service with SIGTERM or SIGINT: requests under way finish (a
// model call that outlasts the grace time is answered as timed out), idle
// connections close, saves complete, the process exits 0; a second signal
// ends it at once.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/socket.h>

#include <filesystem>
#include <string>
#include <thread>

#include "support/ai_endpoint_fixture.hpp"
#include "support/config_fixture.hpp"
#include "support/disk_faults.hpp"
#include "support/fault_sockets.hpp"

namespace melvo::testing {
namespace {

using namespace std::chrono_literals;

// Each test brings a service into a known state, sends it a signal, and then checks what its
// clients receive and how the process exits. The order of steps carries the meaning: a request
// must be known to have arrived before the signal goes out, and most tests then wait for the
// stopping message in the log before they act again. Model calls go to a fake API inside the test,
// whose delay or silence decides how long a request stays open. The last test gives up this
// control on purpose and lets a save race the signal.
constexpr std::string_view logStopping = "收到停止信号，正在结束进行中的请求";
// Marks the orderly end of a stop, so its absence shows that the process was cut short.
constexpr std::string_view logStopped = "已停止";

const std::string stationBody = R"({"seed":{"title":"晴天","artist":"周杰伦"},"artists":["歌手A","歌手B"]})";

// Content-Length comes from size(), which counts bytes and not characters, as the Chinese names in
// the body require. By default the connection is kept alive, so a closing reply is then the
// service's own decision.
std::string stationRequest(bool close = false) {
    return "POST /api/ai/artists HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: application/json\r\nContent-Length: " +
           std::to_string(stationBody.size()) + (close ? "\r\nConnection: close" : "") + "\r\n\r\n" + stationBody;
}

// A kept-alive connection that has had one request answered.
int idleConnection(int port) {
    const int fd = connectFrom(port);
    EXPECT_TRUE(sendAll(fd, "GET /api/health HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n"));
    ReplyReader reader(fd);
    // Reading the whole reply matters: bytes that turn up later on this connection cannot be left
    // over from it.
    EXPECT_EQ(reader.next(false).status, 200);
    return fd;
}

bool refusesConnections(int port) {
    const int fd = connectFrom(port);
    // A probe that does get through is closed again, so it leaves no open connection behind.
    if (fd >= 0) ::close(fd);
    return fd < 0;
}

TEST(Stop, ASlowFileTransferFinishesWhileIdleConnectionsCloseAndNewOnesAreRefused) {
    TempDir files;
    // Far more than the socket buffers hold, so the transfer is still going
    // when the signal comes.
    const std::string big(32 << 20, 'b');
    files.write("static/big.bin", big);
    Service svc({{"STATIC_DIR", (files.path() / "static").string()}});
    ASSERT_TRUE(svc.started()) << svc.log();

    const int idle = idleConnection(svc.port());
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    // A small receive buffer, set before connecting, keeps the kernel from taking in much of the
    // file by itself, so the pace of the transfer follows the reads below.
    const int small = 16 * 1024;
    ::setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(static_cast<uint16_t>(svc.port()));
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    ASSERT_TRUE(sendAll(fd, "GET /big.bin HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n"));
    std::string received;
    char buf[16384];
    // The first bytes prove that the transfer has begun before the signal is sent.
    const ssize_t first = ::recv(fd, buf, sizeof buf, 0);
    ASSERT_GT(first, 0);
    received.append(buf, static_cast<std::size_t>(first));

    svc.signal(SIGTERM);
    ASSERT_TRUE(svc.waitForLog(logStopping));
    // The idle connection is closed at once, and no one new gets in.
    const Received idleEnd = readToEnd(idle, 2s);
    EXPECT_TRUE(idleEnd.closed);
    // An idle client gets a plain close, with no error reply before it.
    EXPECT_EQ(idleEnd.bytes, "");
    ::close(idle);
    EXPECT_TRUE(refusesConnections(svc.port()));
    EXPECT_TRUE(svc.running()) << "the service ended while a transfer was still going";

    // Read slowly: about 1.5 s for the whole file.
    for (;;) {
        const ssize_t n = ::recv(fd, buf, sizeof buf, 0);
        // Zero means the service closed the connection and a negative value an error. Both end the
        // loop, and the length check below tells whether the file was complete.
        if (n <= 0) break;
        received.append(buf, static_cast<std::size_t>(n));
        // True just after the total passes a multiple of 1 MiB: a remainder of 5000 sleeps, one of
        // 20000 does not. A read adds at most 16384 bytes, so no multiple is skipped, and 32
        // pauses of 40 ms make about 1.3 s.
        if (received.size() % (1 << 20) < sizeof buf) std::this_thread::sleep_for(40ms);
    }
    ::close(fd);
    const auto headEnd = received.find("\r\n\r\n");
    ASSERT_NE(headEnd, std::string::npos);
    EXPECT_EQ(statusOf(received), 200);
    // The 4 is the blank line that separates the head from the body.
    EXPECT_EQ(received.size() - headEnd - 4, big.size());
    EXPECT_EQ(svc.waitExit(5s), 0) << svc.log();
    EXPECT_NE(svc.log().find(logStopped), std::string::npos) << svc.log();
}

TEST(Stop, AModelCallUnderWayIsAnsweredAndItsConnectionClosed) {
    FakeModelServer model;
    ScriptedReply slow = ScriptedReply::openAiText(R"(["歌手B","歌手A"])");
    // Long enough for the signal to arrive during the call, and it has to stay below the service's
    // grace time for the answer to get through.
    slow.delay = 1500ms;
    model.setDefault(slow);
    Service svc(aiEnv(model));
    ASSERT_TRUE(svc.started()) << svc.log();

    const int fd = connectFrom(svc.port());
    ASSERT_TRUE(sendAll(fd, stationRequest()));
    // Without this wait the signal could come before the service has passed the request on.
    ASSERT_TRUE(model.waitForRequests(1));
    svc.signal(SIGINT);
    ASSERT_TRUE(svc.waitForLog(logStopping));

    ReplyReader reader(fd);
    const Reply r = reader.next(false, 5s);
    EXPECT_EQ(r.status, 200);
    // The order is the model's, the reverse of the request's, which shows that the late answer was
    // really used.
    EXPECT_EQ(r.body, R"({"artists":["歌手B","歌手A"]})");
    // The request did not ask for a close, so the service must announce it itself.
    EXPECT_TRUE(r.closes) << r.head;
    EXPECT_TRUE(readToEnd(fd, 2s).closed);
    ::close(fd);
    EXPECT_EQ(svc.waitExit(5s), 0) << svc.log();
    EXPECT_NE(svc.log().find(logStopped), std::string::npos) << svc.log();
}

TEST(Stop, AModelCallPastTheGraceTimeIsAnsweredAsTimedOut) {
    FakeModelServer model;
    model.setDefault(ScriptedReply::of(ScriptedReply::Kind::hang));
    Service svc(aiEnv(model, {{"MELVO_STOP_TIMEOUT_MS", "500"}}));
    ASSERT_TRUE(svc.started()) << svc.log();

    const int fd = connectFrom(svc.port());
    ASSERT_TRUE(sendAll(fd, stationRequest(true)));
    ASSERT_TRUE(model.waitForRequests(1));
    // Taken before the signal is sent, so the measured time cannot come out shorter than the real
    // wait.
    const auto signalled = Clock::now();
    svc.signal(SIGTERM);

    const Received got = readToEnd(fd, 5s);
    ::close(fd);
    const auto took = Clock::now() - signalled;
    EXPECT_EQ(statusOf(got.bytes), 504);
    EXPECT_NE(got.bytes.find(errorBody("AI 上游请求超时")), std::string::npos) << got.bytes;
    // The lower limit leaves 50 ms of slack under the 500 ms grace time. The upper one shows that
    // this setting ended the call and not some longer timeout.
    EXPECT_GE(took, 450ms);
    EXPECT_LT(took, 3s);
    EXPECT_EQ(svc.waitExit(5s), 0) << svc.log();
    // The model API sees its call given up.
    EXPECT_TRUE(model.waitForClientClose(1));
}

TEST(Stop, ASecondSignalEndsTheServiceAtOnce) {
    // Either signal must work as the second one, whichever came first.
    for (int second : {SIGTERM, SIGINT}) {
        FakeModelServer model;
        model.setDefault(ScriptedReply::of(ScriptedReply::Kind::hang));
        Service svc(aiEnv(model));
        ASSERT_TRUE(svc.started()) << svc.log();
        const int fd = connectFrom(svc.port());
        ASSERT_TRUE(sendAll(fd, stationRequest()));
        ASSERT_TRUE(model.waitForRequests(1));

        svc.signal(SIGTERM);
        ASSERT_TRUE(svc.waitForLog(logStopping));
        std::this_thread::sleep_for(100ms);
        // One signal alone must leave the service waiting for the hanging call, otherwise the exit
        // below would prove nothing about the second.
        EXPECT_TRUE(svc.running());
        svc.signal(second);
        // 128 plus the signal number, the shell convention for a process ended by a signal: 143
        // for SIGTERM, 130 for SIGINT.
        EXPECT_EQ(svc.waitExit(1s), 128 + second) << svc.log();
        EXPECT_NE(svc.log().find("再次收到停止信号，立即退出"), std::string::npos);
        EXPECT_EQ(svc.log().find(logStopped), std::string::npos);
        ::close(fd);
    }
}

// Temp files of a save ("config.json.tmp.<n>") left in the folder.
int leftoverTemps(const fs::path& folder) {
    int n = 0;
    for (const auto& e : fs::directory_iterator(folder)) {
        // Matches anywhere in the name, so "config.json.tmp.7" counts and "config.json" does not.
        // Subfolders are not searched.
        if (e.path().filename().string().find(".tmp") != std::string::npos) ++n;
    }
    return n;
}

// The save sent on fd was answered 200 with the connection closing, the
// service ended in order, and the file holds what was sent, whole.
void expectAnsweredAndSaved(ConfigService& s, int fd, std::chrono::seconds wait) {
    ReplyReader reader(fd);
    const Reply r = reader.next(false, wait);
    ::close(fd);
    EXPECT_EQ(r.status, 200) << r.body;
    EXPECT_TRUE(r.closes);
    EXPECT_EQ(s.svc().waitExit(wait), 0) << s.log();
    auto saved = json::parseDocument(slurp(s.docsDir() / "config.json"));
    ASSERT_TRUE(saved.ok());
    EXPECT_EQ(member(*saved, {"serverUrl"}).text(), "http://nas:4533");
    EXPECT_EQ(leftoverTemps(s.docsDir()), 0);
}

TEST(Stop, ASaveUnderWayWhenTheSignalComesIsCompleted) {
    ConfigService s;
    const std::string body = R"({"serverUrl":"http://nas:4533","username":"u","password":"p"})";
    const std::string head = "PUT /api/config HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: application/json\r\n"
                             "Content-Length: " +
                             std::to_string(body.size()) + "\r\n\r\n";
    // The request has begun (its head and half its body are in) when the
    // stop begins; the rest arrives during the stop.
    const int fd = connectFrom(s.port());
    ASSERT_TRUE(sendAll(fd, head + body.substr(0, body.size() / 2)));
    std::this_thread::sleep_for(100ms);
    s.svc().signal(SIGTERM);
    ASSERT_TRUE(s.svc().waitForLog(logStopping));
    ASSERT_TRUE(sendAll(fd, body.substr(body.size() / 2)));
    expectAnsweredAndSaved(s, fd, 5s);
}

TEST(Stop, SavesRacingTheSignalLeaveAWholeFileAndNoTemp) {
    // The delays spread the signal over different moments of the save, from before the request is
    // sent to after it is done.
    for (int delayUs : {0, 200, 500, 1000, 2000, 4000}) {
        ConfigService s;
        const fs::path file = s.docsDir() / "config.json";
        const std::string body =
            R"({"serverUrl":"http://nas:4533","username":"user)" + std::to_string(delayUs) + R"("})";
        // The reply is ignored because the service may already be refusing connections. The thread
        // uses local variables by reference and is joined before they go out of scope.
        std::thread put([&] { s.put(body); });
        std::this_thread::sleep_for(std::chrono::microseconds(delayUs));
        s.svc().signal(SIGTERM);
        put.join();
        EXPECT_EQ(s.svc().waitExit(5s), 0) << s.log();
        // Either the old file or the new one, whole.
        auto saved = json::parseDocument(slurp(file));
        ASSERT_TRUE(saved.ok()) << delayUs;
        EXPECT_EQ(leftoverTemps(s.docsDir()), 0) << delayUs;
    }
}

// A save whose flushes outlast the stop's grace time and the second after it:
// it completes on disk, and its client still gets the reply.
TEST(Stop, ASaveOutlastingTheGraceTimeStillAnswersItsClient) {
    auto env = slowFlushEnv(1500ms);
    env["MELVO_STOP_TIMEOUT_MS"] = "200";
    ConfigService s(env);
    const std::string body = R"({"serverUrl":"http://nas:4533","username":"u","password":"p"})";
    const int fd = connectFrom(s.port());
    ASSERT_TRUE(sendAll(fd, "PUT /api/config HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: application/json\r\n"
                            "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body));
    // The save has begun: its temporary file is being flushed.
    const auto deadline = std::chrono::steady_clock::now() + 5s;
    while (leftoverTemps(s.docsDir()) == 0 && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(2ms);
    ASSERT_EQ(leftoverTemps(s.docsDir()), 1);
    s.svc().signal(SIGTERM);
    expectAnsweredAndSaved(s, fd, 10s);
}

}  // namespace
}  // namespace melvo::testing
