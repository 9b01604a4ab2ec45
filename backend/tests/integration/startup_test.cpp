// Start-up as a real process: its settings, its log lines and their order.
#include <arpa/inet.h>
#include <sched.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <filesystem>
#include <memory>
#include <sstream>
#include <vector>

#include "support/http_client.hpp"
#include "support/service.hpp"

namespace melvo::testing {
namespace {

using namespace std::chrono_literals;

std::vector<std::string> lines(const std::string& log) {
    std::vector<std::string> out;
    std::istringstream in(log);
    for (std::string line; std::getline(in, line);) out.push_back(line);
    return out;
}

TEST(Startup, WritesItsLinesInOrderAndServes) {
    Service svc;
    ASSERT_TRUE(svc.started());
    ASSERT_TRUE(svc.waitForLog("监听 "));
    auto log = lines(svc.log());
    // The store's own lines (a created file, say) may come before these four.
    std::vector<std::string> tail(log.end() - 4, log.end());
    EXPECT_EQ(tail[0], "[melvo] 静态目录 " + svc.staticDir().string());
    EXPECT_EQ(tail[1], "[melvo] 应用文稿 " + svc.documentsDir().string());
    EXPECT_TRUE(tail[2].starts_with("[melvo] 配置文件 ") ||
                tail[2] == "[melvo] 暂时没有配置文件，打开设置页面时会再尝试创建")
        << tail[2];
    EXPECT_EQ(tail[3], "[melvo] 监听 127.0.0.1:" + std::to_string(svc.port()));
    EXPECT_EQ(get(svc.port(), "/api/nothing").status, 404);
}

TEST(Startup, StaticDirIsTrimmedMadeAbsoluteAndCleaned) {
    TempDir dir;
    struct Case {
        std::string value;
        std::string expected;
    };
    const Case cases[] = {
        {"  " + dir.path().string() + "/site/  ", dir.path().string() + "/site"},
        {dir.path().string() + "//a/./b/../c", dir.path().string() + "/a/c"},
        {"   ", "/lzcapp/pkg/content/dist"},
        // Relative paths resolve against the working directory (the harness
        // starts the service in its own temp folder).
        {"rel/dir", ""},
    };
    for (const auto& c : cases) {
        Service svc({{"STATIC_DIR", c.value}});
        ASSERT_TRUE(svc.started()) << c.value;
        ASSERT_TRUE(svc.waitForLog("监听 "));
        std::string expected = c.expected.empty() ? svc.home().string() + "/rel/dir" : c.expected;
        EXPECT_NE(svc.log().find("[melvo] 静态目录 " + expected + "\n"), std::string::npos) << svc.log();
    }
}

TEST(Startup, ListenAddressComesFromPortOrListenAddr) {
    int port = freePort();
    {
        Service svc({{"LISTEN_ADDR", ""}, {"PORT", std::to_string(port)}});
        ASSERT_TRUE(svc.started());
        ASSERT_TRUE(svc.waitForLog("监听 0.0.0.0:" + std::to_string(port) + "\n"));
    }
    {
        // LISTEN_ADDR wins over PORT; ":port" listens on every interface.
        Service svc({{"LISTEN_ADDR", ":" + std::to_string(port)}, {"PORT", "1"}});
        ASSERT_TRUE(svc.started());
        ASSERT_TRUE(svc.waitForLog("监听 :" + std::to_string(port) + "\n"));
        EXPECT_EQ(get(port, "/api/none").status, 404);
    }
}

TEST(Startup, AnAddressInUseEndsWithStatus1AfterTheFourLines) {
    // Hold the port.
    int holder = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(::bind(holder, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    ASSERT_EQ(::listen(holder, 1), 0);
    socklen_t len = sizeof addr;
    ::getsockname(holder, reinterpret_cast<sockaddr*>(&addr), &len);
    const int port = ntohs(addr.sin_port);

    Service svc({{"LISTEN_ADDR", "127.0.0.1:" + std::to_string(port)}}, false);
    EXPECT_EQ(svc.waitExit(5s), 1);
    ::close(holder);
    auto log = lines(svc.log());
    ASSERT_GE(log.size(), 5u);
    std::vector<std::string> tail(log.end() - 5, log.end());
    EXPECT_TRUE(tail[0].starts_with("[melvo] 静态目录 "));
    EXPECT_TRUE(tail[1].starts_with("[melvo] 应用文稿 "));
    EXPECT_TRUE(tail[3].starts_with("[melvo] 监听 "));
    EXPECT_TRUE(tail[4].starts_with("[melvo] 服务退出: ")) << tail[4];
}

// The threads in the process now.
std::size_t threadsOf(int pid) {
    std::size_t n = 0;
    for (const auto& entry : fs::directory_iterator("/proc/" + std::to_string(pid) + "/task")) {
        (void)entry;
        ++n;
    }
    return n;
}

// Under taskset or a cpuset the service runs as many event loops as the
// processors it may use, not as the machine has, and says how many.
TEST(Startup, EventLoopsFollowTheAffinityMask) {
    cpu_set_t mine;
    ASSERT_EQ(::sched_getaffinity(0, sizeof mine, &mine), 0);
    std::vector<int> allowed;
    for (int cpu = 0; cpu < CPU_SETSIZE; ++cpu) {
        if (CPU_ISSET(cpu, &mine)) allowed.push_back(cpu);
    }
    if (allowed.size() < 2) GTEST_SKIP() << "needs two processors to tell one mask from another";
    // The service inherits the mask of the thread that starts it.
    auto startOn = [&](std::size_t count) {
        cpu_set_t set;
        CPU_ZERO(&set);
        for (std::size_t i = 0; i < count; ++i) CPU_SET(allowed[i], &set);
        EXPECT_EQ(::sched_setaffinity(0, sizeof set, &set), 0);
        auto svc = std::make_unique<Service>();
        EXPECT_EQ(::sched_setaffinity(0, sizeof mine, &mine), 0);
        return svc;
    };
    const auto one = startOn(1);
    const auto two = startOn(2);
    ASSERT_TRUE(one->started() && two->started());
    ASSERT_TRUE(one->waitForLog("监听 ") && two->waitForLog("监听 "));
    EXPECT_NE(one->log().find("[melvo] 可用处理器 1 个\n"), std::string::npos) << one->log();
    EXPECT_NE(two->log().find("[melvo] 可用处理器 2 个\n"), std::string::npos) << two->log();
    // One loop more, on a thread of its own; the pools are the same size for
    // one and two processors (a home server's usual two run the tests too).
    EXPECT_EQ(threadsOf(two->pid()), threadsOf(one->pid()) + 1);
    EXPECT_EQ(get(one->port(), "/api/nothing").status, 404);
}

TEST(Startup, AMissingStaticFolderStillStarts) {
    Service svc(std::map<std::string, std::string>{{"STATIC_DIR", "/nonexistent/melvo/static"}});
    ASSERT_TRUE(svc.started());
    EXPECT_TRUE(svc.waitForLog("[melvo] 静态目录 /nonexistent/melvo/static\n"));
}

}  // namespace
}  // namespace melvo::testing
