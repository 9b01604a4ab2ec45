// Compressing static files under load: a burst of first requests for large
// files must not hold up config reads and saves, and clients that ask for a
// large compressed file and never read it must not each hold a copy of it.
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "support/config_fixture.hpp"
#include "support/fault_sockets.hpp"

namespace melvo::testing {
namespace {

using namespace std::chrono_literals;

// Script-like text that compresses to about a quarter: words drawn from a
// small vocabulary by a fixed generator, so every run has the same bytes.
std::string scriptText(std::size_t size, std::uint32_t seed) {
    static const char* words[] = {"function", "return", "const", "let", "if", "else", "for", "while", "this",
                                  "value", "index", "length", "push", "map", "filter", "reduce", "await", "async",
                                  "=>", "{", "}", "(", ")", ";", "=", "+", "0", "1", "true", "false", "null"};
    std::string out;
    out.reserve(size + 16);
    std::uint32_t x = seed * 2654435761u + 1;
    while (out.size() < size) {
        x = x * 1664525u + 1013904223u;
        out += words[(x >> 8) % std::size(words)];
        out += (x >> 20) % 9 == 0 ? '\n' : ' ';
        if ((x >> 24) % 7 == 0) out += std::to_string(x % 100000);
    }
    out.resize(size);
    return out;
}

// A connection that asks for `path` with a small receive buffer, reads the
// head of the reply and then nothing more.
int idleReader(int port, const std::string& path) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    const int small = 4096;
    ::setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(static_cast<std::uint16_t>(port));
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
        ::close(fd);
        return -1;
    }
    sendAll(fd, "GET " + path + " HTTP/1.1\r\nHost: 127.0.0.1\r\nAccept-Encoding: gzip\r\n\r\n");
    char buf[1024];
    if (::recv(fd, buf, sizeof buf, 0) <= 0 || std::string_view(buf, 12) != "HTTP/1.1 200") {
        ::close(fd);
        return -1;
    }
    return fd;
}

TEST(CompressionLoad, IdleReadersOfALargeCompressedFileShareOneCopy) {
    raiseFileLimit();
    TempDir files;
    files.write("static/big.js", scriptText(8 << 20, 1));
    Service svc(Env{{"STATIC_DIR", (files.path() / "static").string()}});
    ASSERT_TRUE(svc.started());
    // The first request compresses and keeps the body.
    const HttpReply first = get(svc.port(), "/big.js", {{"Accept-Encoding", "gzip"}});
    ASSERT_EQ(first.status, 200);
    ASSERT_EQ(first.header("Content-Encoding"), "gzip");
    const long compressedKiB = static_cast<long>(first.body.size() / 1024);

    const long before = residentKiB(svc.pid());
    std::vector<int> readers;
    for (int i = 0; i < 40; ++i) {
        const int fd = idleReader(svc.port(), "/big.js");
        ASSERT_GE(fd, 0) << "reader " << i;
        readers.push_back(fd);
    }
    std::this_thread::sleep_for(200ms);
    const long grown = residentKiB(svc.pid()) - before;
    for (int fd : readers) ::close(fd);
    // Forty copies would be forty times the body; one shared copy and the
    // connections' own buffers stay under two.
    EXPECT_LT(grown, 2 * compressedKiB) << "grew by " << grown << " KiB for a body of " << compressedKiB << " KiB";
}

TEST(CompressionLoad, ABurstOfFirstRequestsDoesNotHoldUpConfigReadsAndSaves) {
    TempDir files;
    constexpr int fileCount = 64;
    for (int i = 0; i < fileCount; ++i)
        files.write("static/chunk" + std::to_string(i) + ".js", scriptText(1600 * 1024, 100 + i));
    ConfigService s(Env{{"STATIC_DIR", (files.path() / "static").string()}});
    ASSERT_EQ(get(s.port(), "/api/health").status, 200);

    std::atomic<int> done{0};
    std::vector<std::thread> burst;
    for (int i = 0; i < fileCount; ++i) {
        burst.emplace_back([&, i] {
            get(s.port(), "/chunk" + std::to_string(i) + ".js", {{"Accept-Encoding", "br"}});
            ++done;
        });
    }
    std::this_thread::sleep_for(50ms);
    auto timed = [](auto&& call) {
        const auto started = std::chrono::steady_clock::now();
        const int status = call().status;
        return std::make_pair(status, std::chrono::steady_clock::now() - started);
    };
    std::chrono::steady_clock::duration slowestHealth{};
    int checks = 0;
    while (done.load() < fileCount && checks < 20) {
        const auto [status, took] = timed([&] { return get(s.port(), "/api/health"); });
        EXPECT_EQ(status, 200);
        slowestHealth = std::max(slowestHealth, took);
        ++checks;
        std::this_thread::sleep_for(20ms);
    }
    const auto [saved, saveTook] = timed([&] { return s.put(R"({"serverUrl":"http://127.0.0.1:4533"})"); });
    for (std::thread& t : burst) t.join();

    EXPECT_EQ(saved, 200);
    EXPECT_GT(checks, 0);
    const auto ms = [](auto d) { return std::chrono::duration_cast<std::chrono::milliseconds>(d).count(); };
    // Behind the compressions each took seconds; alone, milliseconds (the
    // bound leaves room for a machine busy with other tests).
    EXPECT_LT(ms(slowestHealth), 2000) << "health took " << ms(slowestHealth) << " ms during the burst";
    EXPECT_LT(ms(saveTook), 2000) << "a save took " << ms(saveTook) << " ms during the burst";
}

}  // namespace
}  // namespace melvo::testing
