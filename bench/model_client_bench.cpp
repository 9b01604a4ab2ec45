// 1,000 model calls at once through the shared client against an upstream
// that answers each request after 1 s. Goal: all done within 1.5 s of wall
// time, peak memory of this process under 150 MB.
//
// The upstream runs in a child process so that only the client's side is
// measured. Usage: model_client_bench [calls] [threads]
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/read_until.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "outbound/client.hpp"
#include "chat_api/model_client.hpp"

namespace asio = boost::asio;
using asio::ip::tcp;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

namespace {

void raiseFileLimit() {
    rlimit lim{};
    if (getrlimit(RLIMIT_NOFILE, &lim) == 0 && lim.rlim_cur < lim.rlim_max) {
        lim.rlim_cur = lim.rlim_max;
        setrlimit(RLIMIT_NOFILE, &lim);
    }
}

// The upstream's answer time; BENCH_UPSTREAM_DELAY_MS changes it to tell
// the client's own overhead apart.
const std::chrono::milliseconds upstreamDelay{[] {
    const char* v = std::getenv("BENCH_UPSTREAM_DELAY_MS");
    return v ? std::atoi(v) : 1000;
}()};

const std::string upstreamReply = [] {
    std::string body = R"({"choices":[{"message":{"role":"assistant","content":"[\"晴天\",\"稻香\"]"}}]})";
    return "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: " + std::to_string(body.size()) +
           "\r\n\r\n" + body;
}();

asio::awaitable<void> upstreamSession(tcp::socket sock) {
    std::string buf;
    try {
        for (;;) {
            std::size_t head = co_await asio::async_read_until(sock, asio::dynamic_buffer(buf), "\r\n\r\n",
                                                               asio::use_awaitable);
            std::size_t length = 0;
            auto at = buf.find("Content-Length: ");
            if (at == std::string::npos) at = buf.find("content-length: ");
            if (at != std::string::npos && at < head) length = std::strtoul(buf.c_str() + at + 16, nullptr, 10);
            if (buf.size() < head + length)
                co_await asio::async_read(sock, asio::dynamic_buffer(buf), asio::transfer_exactly(head + length - buf.size()),
                                          asio::use_awaitable);
            buf.erase(0, head + length);
            asio::steady_timer wait(sock.get_executor(), upstreamDelay);
            co_await wait.async_wait(asio::use_awaitable);
            co_await asio::async_write(sock, asio::buffer(upstreamReply), asio::use_awaitable);
        }
    } catch (...) {
    }
}

asio::awaitable<void> upstreamAccept(tcp::acceptor& acceptor) {
    for (;;) {
        tcp::socket sock = co_await acceptor.async_accept(asio::use_awaitable);
        asio::co_spawn(acceptor.get_executor(), upstreamSession(std::move(sock)), asio::detached);
    }
}

// Forks the upstream; gives its port and pid.
std::pair<int, pid_t> startUpstream() {
    int fds[2];
    if (pipe(fds) != 0) std::exit(2);
    pid_t pid = fork();
    if (pid == 0) {
        close(fds[0]);
        asio::io_context ioc(1);
        tcp::acceptor acceptor(ioc);
        tcp::endpoint ep(asio::ip::make_address("127.0.0.1"), 0);
        acceptor.open(ep.protocol());
        acceptor.set_option(tcp::acceptor::reuse_address(true));
        acceptor.bind(ep);
        acceptor.listen(4096);
        int port = acceptor.local_endpoint().port();
        if (write(fds[1], &port, sizeof port) != sizeof port) _exit(2);
        close(fds[1]);
        asio::co_spawn(ioc, upstreamAccept(acceptor), asio::detached);
        ioc.run();
        _exit(0);
    }
    close(fds[1]);
    int port = 0;
    if (read(fds[0], &port, sizeof port) != sizeof port) std::exit(2);
    close(fds[0]);
    return {port, pid};
}

}  // namespace

int main(int argc, char** argv) {
    const int calls = argc > 1 ? std::atoi(argv[1]) : 1000;
    const int threads = argc > 2 ? std::atoi(argv[2]) : 2;
    raiseFileLimit();
    auto [port, upstreamPid] = startUpstream();

    asio::io_context ioc(threads);
    const melvo::ModelApi api{std::make_shared<melvo::HttpClient>(ioc.get_executor(), 35s)};
    melvo::AiSettings s;
    s.enabled = true;
    s.provider = melvo::Provider::openAi;
    s.apiUrl = "http://127.0.0.1:" + std::to_string(port) + "/v1/chat/completions";
    s.apiKey = "sk-bench";
    s.model = "bench-model";
    const std::string prompt = "请推荐几首适合下雨天听的歌，只回答一个 JSON 数组。";

    std::vector<double> latencies(static_cast<std::size_t>(calls));
    std::atomic<int> done{0}, failed{0};
    const auto start = Clock::now();
    for (int i = 0; i < calls; ++i) {
        asio::co_spawn(
            ioc,
            [&, i]() -> asio::awaitable<void> {
                const auto t0 = Clock::now();
                melvo::CallContext ctx{t0 + 30s, melvo::makeCancelToken()};
                const melvo::ModelCall call = co_await melvo::callModel(ctx, api, prompt, s);
                const auto& r = call.answer;
                latencies[static_cast<std::size_t>(i)] = std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
                if (!r.ok() || r->text.empty()) {
                    if (failed++ == 0) std::fprintf(stderr, "call failed: %s\n", r.ok() ? "empty text" : r.error().msg.c_str());
                }
                if (++done == calls) ioc.stop();
            },
            asio::detached);
    }
    std::vector<std::thread> pool;
    for (int t = 1; t < threads; ++t) pool.emplace_back([&] { ioc.run(); });
    ioc.run();
    for (auto& t : pool) t.join();
    const double wall = std::chrono::duration<double, std::milli>(Clock::now() - start).count();

    std::sort(latencies.begin(), latencies.end());
    auto pct = [&](double p) { return latencies[static_cast<std::size_t>(p * (latencies.size() - 1))]; };
    rusage ru{};
    getrusage(RUSAGE_SELF, &ru);
    const double cpu = (ru.ru_utime.tv_sec + ru.ru_stime.tv_sec) * 1000.0 + (ru.ru_utime.tv_usec + ru.ru_stime.tv_usec) / 1000.0;
    std::printf("calls=%d threads=%d failed=%d wall_ms=%.1f p50_ms=%.1f p99_ms=%.1f peak_rss_mb=%.1f cpu_ms=%.1f\n", calls,
                threads, failed.load(), wall, pct(0.50), pct(0.99), ru.ru_maxrss / 1024.0, cpu);

    kill(upstreamPid, SIGKILL);
    waitpid(upstreamPid, nullptr, 0);
    const bool pass = failed == 0 && wall < 500.0 + upstreamDelay.count() && ru.ru_maxrss / 1024.0 < 150.0;
    std::printf("%s\n", pass ? "PASS" : "FAIL");
    return pass ? 0 : 1;
}
