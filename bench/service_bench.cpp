// Benchmarks of the real service binary, each printing one line of
// key=value figures (bench/run.sh takes the median over runs):
//
//   service_bench ai-load <binary> [<go relay>]   after one warm-up call,
//       1,000 station requests at
//       once from 50 loopback addresses (20 each, within the per-client
//       allowance) against a model API that answers each call after 1 s: wall
//       time, p50/p99 of the time added over that second, peak memory (RSS,
//       and PSS sampled from smaps_rollup while the burst runs). Given the Go
//       relay (bench/go_relay), the same burst goes to it right after, and
//       its figures (go_...) and the service's against them (..._vs_go) follow.
//   service_bench memory <binary> [<go relay>]   resident memory (RSS) and
//       what the process adds to the machine (PSS) idle, and RSS with 10,000
//       kept-alive connections open after one request each. Idle with AI
//       switched on too (ai_...), fresh and after one AI call (..._used_...),
//       and, given the Go relay, its figures (go_...) and the service's PSS
//       against them.
//   service_bench startup <binary>   time from starting the process to the
//       first answered request (median of 20 starts).
//
// Everything runs on loopback addresses; the service gets temp folders of its
// own and is killed at the end.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sched.h>
#include <signal.h>
#include <sys/epoll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <unordered_map>
#include <vector>

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

double ms(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

void raiseFileLimit() {
    rlimit lim{};
    if (getrlimit(RLIMIT_NOFILE, &lim) == 0 && lim.rlim_cur < lim.rlim_max) {
        lim.rlim_cur = lim.rlim_max;
        setrlimit(RLIMIT_NOFILE, &lim);
    }
}


// A free port below the ephemeral range: a probe connecting from an
// ephemeral port could otherwise meet itself on it (a TCP self-connection)
// and hold the port before the service binds it.
int freePort() {
    static unsigned salt = static_cast<unsigned>(::getpid()) * 7919u;
    for (int attempt = 0; attempt < 1000; ++attempt) {
        const int port = 20000 + static_cast<int>((salt += 104729u) % 12000u);
        int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        addr.sin_port = htons(static_cast<uint16_t>(port));
        const bool free = ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
        ::close(fd);
        if (free) return port;
    }
    return 0;
}

// A socket from source (127.0.0.x) to 127.0.0.1:port; blocking connect.
int connectFrom(int port, const std::string& source) {
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return -1;
    sockaddr_in local{};
    local.sin_family = AF_INET;
    ::inet_pton(AF_INET, source.c_str(), &local.sin_addr);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(static_cast<uint16_t>(port));
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::bind(fd, reinterpret_cast<sockaddr*>(&local), sizeof local) != 0 ||
        ::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
        ::close(fd);
        return -1;
    }
    int one = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    return fd;
}

std::string source(int n, int range = 0) { return "127.0." + std::to_string(range) + "." + std::to_string(n); }

// The processors BENCH_SERVER_CPUS lists ("0,1"), for the servers measured;
// an empty set when it is not set.
cpu_set_t serverCpus() {
    cpu_set_t set;
    CPU_ZERO(&set);
    const char* list = std::getenv("BENCH_SERVER_CPUS");
    if (list == nullptr) return set;
    std::istringstream in(list);
    for (std::string cpu; std::getline(in, cpu, ',');) {
        if (!cpu.empty()) CPU_SET(std::atoi(cpu.c_str()), &set);
    }
    return set;
}

// Sockets in TIME_WAIT on the machine now (IPv4 and IPv6): a burst that
// meets tens of thousands of them pays for the one before.
int timeWaitSockets() {
    int n = 0;
    for (const char* table : {"/proc/net/tcp", "/proc/net/tcp6"}) {
        std::ifstream in(table);
        std::string line;
        std::getline(in, line);  // the column names
        while (std::getline(in, line)) {
            std::istringstream fields(line);
            std::string slot, local, remote, state;
            if (fields >> slot >> local >> remote >> state && state == "06") ++n;
        }
    }
    return n;
}

bool sendAll(int fd, const std::string& data) {
    std::size_t at = 0;
    while (at < data.size()) {
        const ssize_t n = ::send(fd, data.data() + at, data.size() - at, MSG_NOSIGNAL);
        if (n > 0) {
            at += static_cast<std::size_t>(n);
        } else if (n < 0 && (errno == EAGAIN || errno == EINTR)) {
            pollfd p{fd, POLLOUT, 0};
            ::poll(&p, 1, 1000);
        } else {
            return false;
        }
    }
    return true;
}

// Whole HTTP reply at the front of buf (bodies by Content-Length): its length, or 0.
std::size_t wholeReply(const std::string& buf) {
    const auto end = buf.find("\r\n\r\n");
    if (end == std::string::npos) return 0;
    std::size_t length = 0;
    for (const char* key : {"Content-Length: ", "content-length: "}) {
        const auto at = buf.find(key);
        if (at != std::string::npos && at < end) length = std::strtoull(buf.c_str() + at + 16, nullptr, 10);
    }
    return buf.size() >= end + 4 + length ? end + 4 + length : 0;
}

// The station request of the AI benchmarks.
const std::string& stationRequest() {
    static const std::string body =
        R"({"seed":{"title":"晴天","artist":"周杰伦"},"artists":["歌手A","歌手B","歌手C"],"round":1,"count":6})";
    static const std::string request =
        "POST /api/ai/artists HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: application/json\r\nContent-Length: " +
        std::to_string(body.size()) + "\r\n\r\n" + body;
    return request;
}

// One station call from `from`, waited for; its status, or 0.
int oneStationCall(int port, const std::string& from) {
    const int fd = connectFrom(port, from);
    if (fd < 0) return 0;
    std::string got;
    if (sendAll(fd, stationRequest())) {
        char buf[4096];
        pollfd p{fd, POLLIN, 0};
        ssize_t n;
        while (wholeReply(got) == 0 && ::poll(&p, 1, 10000) > 0 && (n = ::recv(fd, buf, sizeof buf, 0)) > 0)
            got.append(buf, static_cast<std::size_t>(n));
    }
    ::close(fd);
    return got.rfind("HTTP/1.1 ", 0) == 0 ? std::atoi(got.c_str() + 9) : 0;
}

// A field (in kB) of /proc/<pid>/<file>, in MiB.
double procField(int pid, const char* file, const char* field) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/" + file);
    std::string line;
    while (std::getline(in, line)) {
        if (line.rfind(field, 0) == 0) return std::strtod(line.c_str() + std::strlen(field), nullptr) / 1024.0;
    }
    return -1;
}

// User and system CPU time a process has used so far, in ms.
double cpuMs(int pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // Fields after the command name, which may hold spaces: state is field 3,
    // utime and stime fields 14 and 15.
    const auto close = text.rfind(')');
    if (close == std::string::npos) return -1;
    std::istringstream rest(text.substr(close + 2));
    std::string field;
    double utime = 0, stime = 0;
    for (int i = 3; i <= 15 && rest >> field; ++i) {
        if (i == 14) utime = std::strtod(field.c_str(), nullptr);
        if (i == 15) stime = std::strtod(field.c_str(), nullptr);
    }
    return (utime + stime) * 1000.0 / static_cast<double>(::sysconf(_SC_CLK_TCK));
}

// Resident and peak resident memory of a process, in MiB.
double procMemory(int pid, const char* field) { return procField(pid, "status", field); }

// The highest proportional set size (shared pages divided among the processes
// that map them) seen while it runs: the kernel keeps no peak of it, so it is
// sampled.
class PssSampler {
public:
    explicit PssSampler(int pid)
        : thread_([this, pid] {
              while (!stop_) {
                  peak_ = std::max(peak_.load(), procField(pid, "smaps_rollup", "Pss:"));
                  std::this_thread::sleep_for(20ms);
              }
          }) {}
    double stop() {
        stop_ = true;
        if (thread_.joinable()) thread_.join();
        return peak_;
    }
    ~PssSampler() { stop(); }

private:
    std::atomic<bool> stop_{false};
    std::atomic<double> peak_{0};
    std::thread thread_;
};

class TempFolder {
public:
    TempFolder() {
        char tmpl[] = "/tmp/melvo-bench-XXXXXX";
        path_ = ::mkdtemp(tmpl);
    }
    ~TempFolder() {
        std::error_code ec;
        fs::remove_all(path_, ec);
    }
    const fs::path& path() const { return path_; }

private:
    fs::path path_;
};

// The service binary on a loopback port with temp folders; killed when done.
class ServiceProcess {
public:
    ServiceProcess(const std::string& binary, std::map<std::string, std::string> extra) : port_(freePort()) {
        std::map<std::string, std::string> env = {
            {"LISTEN_ADDR", "127.0.0.1:" + std::to_string(port_)},
            {"STATIC_DIR", (tmp_.path() / "static").string()},
            {"DOCUMENTS_DIR", (tmp_.path() / "documents").string()},
            {"FALLBACK_CONFIG_PATH", (tmp_.path() / "var" / "config.json").string()},
        };
        fs::create_directories(tmp_.path() / "documents");
        fs::create_directories(tmp_.path() / "static");
        std::ofstream(tmp_.path() / "static" / "index.html") << "<!doctype html><title>Melvo</title>";
        for (auto& [k, v] : extra) env[k] = v;
        std::vector<std::string> strings;
        for (auto& [k, v] : env) strings.push_back(k + "=" + v);
        if (const char* path = std::getenv("PATH")) strings.push_back(std::string("PATH=") + path);
        std::vector<char*> envp;
        for (auto& s : strings) envp.push_back(s.data());
        envp.push_back(nullptr);
        startedAt_ = Clock::now();
        const cpu_set_t cpus = serverCpus();
        pid_ = ::fork();
        if (pid_ == 0) {
            if (CPU_COUNT(&cpus) > 0) ::sched_setaffinity(0, sizeof cpus, &cpus);
            const int devnull = ::open("/dev/null", O_RDWR);
            ::dup2(devnull, 0);
            ::dup2(devnull, 1);
            ::dup2(devnull, 2);
            ::chdir(tmp_.path().c_str());
            char* argv[] = {const_cast<char*>(binary.c_str()), nullptr};
            ::execve(binary.c_str(), argv, envp.data());
            ::_exit(127);
        }
    }
    ~ServiceProcess() {
        ::kill(pid_, SIGKILL);
        ::waitpid(pid_, nullptr, 0);
    }

    // Sends GET /api/health until one is answered; the time since the start.
    std::optional<Clock::duration> waitAnswered(Clock::duration limit = 10s) const {
        static const std::string request = "GET /api/health HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n";
        while (Clock::now() - startedAt_ < limit) {
            const int fd = connectFrom(port_, "127.0.0.1");
            if (fd < 0) {
                std::this_thread::sleep_for(200us);
                continue;
            }
            std::string got;
            if (sendAll(fd, request)) {
                char buf[4096];
                pollfd p{fd, POLLIN, 0};
                ssize_t n;
                while (::poll(&p, 1, 2000) > 0 && (n = ::recv(fd, buf, sizeof buf, 0)) > 0)
                    got.append(buf, static_cast<std::size_t>(n));
            }
            ::close(fd);
            if (got.rfind("HTTP/1.1 200", 0) == 0) return Clock::now() - startedAt_;
        }
        return std::nullopt;
    }

    int pid() const { return pid_; }
    int port() const { return port_; }

private:
    TempFolder tmp_;
    int port_;
    int pid_ = -1;
    Clock::time_point startedAt_;
};

// ---- a model API that answers every call after a fixed delay ----

class SlowModelApi {
public:
    explicit SlowModelApi(Clock::duration delay) : delay_(delay) {
        listenFd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
        int one = 1;
        ::setsockopt(listenFd_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ::bind(listenFd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
        ::listen(listenFd_, 4096);
        socklen_t len = sizeof addr;
        ::getsockname(listenFd_, reinterpret_cast<sockaddr*>(&addr), &len);
        port_ = ntohs(addr.sin_port);
        thread_ = std::thread([this] { run(); });
    }
    ~SlowModelApi() {
        stop_ = true;
        thread_.join();
        for (auto& [fd, buf] : conns_) ::close(fd);
        ::close(listenFd_);
    }
    std::string url() const { return "http://127.0.0.1:" + std::to_string(port_) + "/v1/chat/completions"; }
    int answered() const { return answered_; }
    // When the calls arrived, in milliseconds after `start`: how long the
    // service took to pass on calls that its clients made at the same moment.
    std::vector<double> arrivalsAfter(Clock::time_point start) const {
        std::lock_guard lock(arrivalsLock_);
        std::vector<double> after;
        for (const auto& t : arrivals_) after.push_back(ms(t - start));
        return after;
    }

private:
    void run() {
        static const std::string body = R"({"choices":[{"message":{"role":"assistant","content":"[\"歌手A\",\"歌手B\"]"}}]})";
        static const std::string reply = "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: " +
                                         std::to_string(body.size()) + "\r\n\r\n" + body;
        const int ep = ::epoll_create1(EPOLL_CLOEXEC);
        epoll_event ev{EPOLLIN, {.fd = listenFd_}};
        ::epoll_ctl(ep, EPOLL_CTL_ADD, listenFd_, &ev);
        std::vector<epoll_event> events(1024);
        while (!stop_) {
            // Due replies go out in arrival order: every call waits the same delay.
            int timeout = 50;
            const auto now = Clock::now();
            while (!due_.empty() && due_.front().first <= now) {
                sendAll(due_.front().second, reply);
                ++answered_;
                due_.pop_front();
            }
            if (!due_.empty()) {
                timeout = static_cast<int>(std::max<long long>(
                    0, std::chrono::duration_cast<std::chrono::milliseconds>(due_.front().first - now).count()));
            }
            const int n = ::epoll_wait(ep, events.data(), static_cast<int>(events.size()), std::min(timeout, 50));
            for (int i = 0; i < n; ++i) {
                const int fd = events[i].data.fd;
                if (fd == listenFd_) {
                    int c;
                    while ((c = ::accept4(listenFd_, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK)) >= 0) {
                        int one = 1;
                        ::setsockopt(c, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
                        epoll_event cev{EPOLLIN, {.fd = c}};
                        ::epoll_ctl(ep, EPOLL_CTL_ADD, c, &cev);
                        conns_[c];
                    }
                    continue;
                }
                std::string& buf = conns_[fd];
                char chunk[65536];
                ssize_t got;
                bool closed = false;
                while ((got = ::recv(fd, chunk, sizeof chunk, 0)) > 0) buf.append(chunk, static_cast<std::size_t>(got));
                if (got == 0 || (got < 0 && errno != EAGAIN)) closed = true;
                std::size_t whole;
                while ((whole = wholeReply(buf)) > 0) {
                    buf.erase(0, whole);
                    const auto now = Clock::now();
                    {
                        std::lock_guard lock(arrivalsLock_);
                        arrivals_.push_back(now);
                    }
                    due_.emplace_back(now + delay_, fd);
                }
                if (closed) {
                    ::epoll_ctl(ep, EPOLL_CTL_DEL, fd, nullptr);
                    std::erase_if(due_, [fd](const auto& d) { return d.second == fd; });
                    ::close(fd);
                    conns_.erase(fd);
                }
            }
        }
        ::close(ep);
    }

    Clock::duration delay_;
    int listenFd_ = -1;
    int port_ = 0;
    std::atomic<bool> stop_{false};
    std::atomic<int> answered_{0};
    std::unordered_map<int, std::string> conns_;
    std::deque<std::pair<Clock::time_point, int>> due_;
    mutable std::mutex arrivalsLock_;
    std::vector<Clock::time_point> arrivals_;
    std::thread thread_;
};

double percentile(std::vector<double> v, double p) {
    if (v.empty()) return -1;
    std::sort(v.begin(), v.end());
    const std::size_t i = std::min(v.size() - 1, static_cast<std::size_t>(p * static_cast<double>(v.size() - 1) + 0.5));
    return v[i];
}

// ---- the benchmarks ----

struct AiFigures {
    int ok = 0;
    double wallMs = -1, p50 = -1, p99 = -1, peakRss = -1, peakPss = -1;
    double arrivalP50 = -1, arrivalP99 = -1;  // when the calls reached the model API
    double cpuMs = -1;  // the server's CPU time for the burst: unlike latency, little moved by other load
    double idleRss = -1, idlePss = -1;    // after the warm-up call, before the burst
    double afterRss = -1, afterPss = -1;  // two seconds after the last answer, every connection closed
    int timeWait = -1;                    // TIME_WAIT sockets on the machine as the burst began
};

constexpr int aiRequests = 1000;

// `range` is the third number of the clients' loopback addresses: bursts
// from different ranges never meet each other's TIME_WAIT sockets.
std::optional<AiFigures> aiBurst(const std::string& binary, int range) {
    constexpr int requests = aiRequests;
    constexpr int sources = 50;
    constexpr auto modelDelay = 1s;
    SlowModelApi model(modelDelay);
    ServiceProcess svc(binary, {{"AI_ENABLED", "true"},
                                {"AI_API_URL", model.url()},
                                {"AI_API_KEY", "bench-key"},
                                {"AI_MODEL", "bench-model"}});
    if (!svc.waitAnswered()) {
        std::fprintf(stderr, "%s did not start\n", binary.c_str());
        return std::nullopt;
    }
    // One call first, from an address of its own, for either server: the
    // burst meets a server that has made a model call before, as a running
    // one has, rather than paying for its first-use set-up.
    if (oneStationCall(svc.port(), source(1, range)) != 200) {
        std::fprintf(stderr, "%s: the warm-up call failed\n", binary.c_str());
        return std::nullopt;
    }
    const std::string& request = stationRequest();
    std::this_thread::sleep_for(1s);
    AiFigures f;
    f.idleRss = procMemory(svc.pid(), "VmRSS:");
    f.idlePss = procField(svc.pid(), "smaps_rollup", "Pss:");
    f.timeWait = timeWaitSockets();

    // Connect everyone first, so the figure is about the requests alone.
    struct Call {
        int fd = -1;
        Clock::time_point sent, done;
        std::string in;
        int status = 0;
    };
    std::vector<Call> calls(requests);
    for (int i = 0; i < requests; ++i) {
        calls[i].fd = connectFrom(svc.port(), source(2 + i % sources, range));
        if (calls[i].fd < 0) {
            std::fprintf(stderr, "connect %d failed: %s\n", i, std::strerror(errno));
            return std::nullopt;
        }
    }
    PssSampler pss(svc.pid());
    const double cpuBefore = cpuMs(svc.pid());
    const int ep = ::epoll_create1(EPOLL_CLOEXEC);
    for (int i = 0; i < requests; ++i) {
        epoll_event ev{EPOLLIN, {.u32 = static_cast<uint32_t>(i)}};
        ::epoll_ctl(ep, EPOLL_CTL_ADD, calls[i].fd, &ev);
    }
    const auto start = Clock::now();
    for (auto& c : calls) {
        c.sent = Clock::now();
        sendAll(c.fd, request);
    }
    int left = requests;
    std::vector<epoll_event> events(1024);
    while (left > 0 && Clock::now() - start < 30s) {
        const int n = ::epoll_wait(ep, events.data(), static_cast<int>(events.size()), 1000);
        for (int k = 0; k < n; ++k) {
            Call& c = calls[events[k].data.u32];
            char buf[16384];
            ssize_t got;
            while ((got = ::recv(c.fd, buf, sizeof buf, MSG_DONTWAIT)) > 0) c.in.append(buf, static_cast<std::size_t>(got));
            if (c.status == 0 && (wholeReply(c.in) > 0 || got == 0)) {
                c.done = Clock::now();
                c.status = c.in.rfind("HTTP/1.1 ", 0) == 0 ? std::atoi(c.in.c_str() + 9) : -1;
                ::epoll_ctl(ep, EPOLL_CTL_DEL, c.fd, nullptr);
                --left;
            }
        }
    }
    const auto end = Clock::now();
    ::close(ep);

    int ok = 0;
    std::vector<double> added;
    Clock::time_point last = start;
    for (auto& c : calls) {
        if (c.status == 200) {
            ++ok;
            added.push_back(ms(c.done - c.sent - modelDelay));
            last = std::max(last, c.done);
        } else if (c.status != 0 && ok == 0) {
            std::fprintf(stderr, "first failure: %.200s\n", c.in.c_str());
        }
        ::close(c.fd);
    }
    f.cpuMs = cpuMs(svc.pid()) - cpuBefore;
    f.ok = ok;
    f.wallMs = ms((left == 0 ? last : end) - start);
    f.p50 = percentile(added, 0.5);
    f.p99 = percentile(added, 0.99);
    f.peakPss = pss.stop();
    f.peakRss = procMemory(svc.pid(), "VmHWM:");
    std::vector<double> arrivals = model.arrivalsAfter(start);
    std::erase_if(arrivals, [](double after) { return after < 0; });  // the warm-up call
    f.arrivalP50 = percentile(arrivals, 0.5);
    f.arrivalP99 = percentile(arrivals, 0.99);
    std::this_thread::sleep_for(2s);
    f.afterRss = procMemory(svc.pid(), "VmRSS:");
    f.afterPss = procField(svc.pid(), "smaps_rollup", "Pss:");
    return f;
}

void printAi(const char* prefix, const AiFigures& f) {
    std::printf("%sok=%d %swall_ms=%.1f %sadded_p50_ms=%.1f %sadded_p99_ms=%.1f %speak_rss_mb=%.1f %speak_pss_mb=%.1f "
                "%supstream_arrival_p50_ms=%.1f %supstream_arrival_p99_ms=%.1f %scpu_ms=%.0f %sidle_rss_mb=%.1f "
                "%sidle_pss_mb=%.1f %safter_burst_rss_mb=%.1f %safter_burst_pss_mb=%.1f %stime_wait_at_start=%d ",
                prefix, f.ok, prefix, f.wallMs, prefix, f.p50, prefix, f.p99, prefix, f.peakRss, prefix, f.peakPss,
                prefix, f.arrivalP50, prefix, f.arrivalP99, prefix, f.cpuMs, prefix, f.idleRss, prefix, f.idlePss,
                prefix, f.afterRss, prefix, f.afterPss, prefix, f.timeWait);
}

// BENCH_GO_FIRST=1 runs the relay's burst first: run.sh alternates the order
// across runs, so that neither always meets the machine as the other left it.
int aiLoad(const std::string& binary, const std::string& goRelay) {
    const bool goFirst = !goRelay.empty() && std::getenv("BENCH_GO_FIRST") != nullptr &&
                         std::string(std::getenv("BENCH_GO_FIRST")) == "1";
    std::optional<AiFigures> go;
    if (goFirst) go = aiBurst(goRelay, 1);
    const auto ours = aiBurst(binary, 0);
    if (!goFirst && !goRelay.empty()) go = aiBurst(goRelay, 1);
    if (!ours) return 1;
    std::printf("requests=%d ", aiRequests);
    printAi("", *ours);
    if (ours->idleRss > 0) std::printf("after_burst_vs_idle_rss=%.2f ", ours->afterRss / ours->idleRss);
    bool whole = ours->ok == aiRequests;
    if (!goRelay.empty()) {
        if (go) {
            printAi("go_", *go);
            std::printf("added_p99_vs_go=%.2f cpu_vs_go=%.2f peak_pss_vs_go=%.2f ", go->p99 > 0 ? ours->p99 / go->p99 : -1,
                        go->cpuMs > 0 ? ours->cpuMs / go->cpuMs : -1, go->peakPss > 0 ? ours->peakPss / go->peakPss : -1);
            whole = whole && go->ok == aiRequests;
        } else {
            whole = false;
        }
    }
    std::printf("\n");
    return whole ? 0 : 1;
}

struct IdleMemory {
    double rss = -1, pss = -1;
};

// Resident and proportional memory a second after the first answer, or
// after one AI call (to an address where nothing listens: the call fails at
// once, having set up what a model call needs).
std::optional<IdleMemory> idleMemory(const std::string& binary, std::map<std::string, std::string> env,
                                     bool afterAiCall = false) {
    ServiceProcess svc(binary, std::move(env));
    if (!svc.waitAnswered()) {
        std::fprintf(stderr, "%s did not start\n", binary.c_str());
        return std::nullopt;
    }
    if (afterAiCall) oneStationCall(svc.port(), "127.0.0.1");
    std::this_thread::sleep_for(1s);
    return IdleMemory{procMemory(svc.pid(), "VmRSS:"), procField(svc.pid(), "smaps_rollup", "Pss:")};
}

int memory(const std::string& binary, const std::string& goRelay) {
    constexpr int connections = 10000;
    constexpr int sources = 20;
    // With AI switched on, as the Go relay always is.
    const std::map<std::string, std::string> aiOn = {{"AI_ENABLED", "true"},
                                                     {"AI_API_URL", "http://127.0.0.1:9/v1/chat/completions"},
                                                     {"AI_API_KEY", "bench-key"},
                                                     {"AI_MODEL", "bench-model"}};
    const IdleMemory withAi = idleMemory(binary, aiOn).value_or(IdleMemory{});
    const IdleMemory used = idleMemory(binary, aiOn, true).value_or(IdleMemory{});
    std::printf("ai_idle_rss_mb=%.1f ai_idle_pss_mb=%.1f ai_used_rss_mb=%.1f ai_used_pss_mb=%.1f ", withAi.rss,
                withAi.pss, used.rss, used.pss);
    if (!goRelay.empty()) {
        const IdleMemory go = idleMemory(goRelay, aiOn).value_or(IdleMemory{});
        const IdleMemory goUsed = idleMemory(goRelay, aiOn, true).value_or(IdleMemory{});
        std::printf("go_idle_rss_mb=%.1f go_idle_pss_mb=%.1f go_used_rss_mb=%.1f go_used_pss_mb=%.1f ", go.rss, go.pss,
                    goUsed.rss, goUsed.pss);
        if (withAi.pss > 0 && go.pss > 0) std::printf("idle_pss_vs_go=%.2f ", withAi.pss / go.pss);
        if (used.pss > 0 && goUsed.pss > 0) std::printf("used_pss_vs_go=%.2f ", used.pss / goUsed.pss);
    }

    ServiceProcess svc(binary, {});
    if (!svc.waitAnswered()) {
        std::fprintf(stderr, "the service did not start\n");
        return 1;
    }
    std::this_thread::sleep_for(1s);
    const double idle = procMemory(svc.pid(), "VmRSS:");
    const double idlePss = procField(svc.pid(), "smaps_rollup", "Pss:");

    // One request on each connection, in waves, then all of them left open.
    static const std::string request = "GET /api/health HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";
    std::vector<int> fds;
    fds.reserve(connections);
    int ok = 0;
    constexpr int wave = 500;
    for (int base = 0; base < connections; base += wave) {
        std::vector<int> batch;
        for (int i = base; i < std::min(connections, base + wave); ++i) {
            const int fd = connectFrom(svc.port(), source(2 + i % sources));
            if (fd < 0) {
                std::fprintf(stderr, "connect %d failed: %s\n", i, std::strerror(errno));
                break;
            }
            sendAll(fd, request);
            batch.push_back(fd);
        }
        for (int fd : batch) {
            std::string in;
            char buf[4096];
            while (wholeReply(in) == 0) {
                pollfd p{fd, POLLIN, 0};
                if (::poll(&p, 1, 10000) <= 0) break;
                const ssize_t n = ::recv(fd, buf, sizeof buf, 0);
                if (n <= 0) break;
                in.append(buf, static_cast<std::size_t>(n));
            }
            if (in.rfind("HTTP/1.1 200", 0) == 0) ++ok;
            fds.push_back(fd);
        }
    }
    std::this_thread::sleep_for(1s);
    const double open = procMemory(svc.pid(), "VmRSS:");
    // Still open from the service's side: a last request on the first one.
    bool alive = sendAll(fds.front(), request);
    for (int fd : fds) ::close(fd);
    std::printf("idle_rss_mb=%.1f idle_pss_mb=%.1f connections=%d ok=%d conn10k_rss_mb=%.1f\n", idle, idlePss,
                static_cast<int>(fds.size()), ok, open);
    return ok == connections && alive ? 0 : 1;
}

int startup(const std::string& binary) {
    constexpr int starts = 20;
    std::vector<double> times;
    for (int i = 0; i < starts; ++i) {
        ServiceProcess svc(binary, {});
        auto t = svc.waitAnswered();
        if (!t) {
            std::fprintf(stderr, "the service did not start\n");
            return 1;
        }
        times.push_back(ms(*t));
    }
    std::printf("starts=%d startup_ms=%.1f startup_max_ms=%.1f\n", starts, percentile(times, 0.5),
                *std::max_element(times.begin(), times.end()));
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    const bool takesGo = argc > 1 && (std::string(argv[1]) == "ai-load" || std::string(argv[1]) == "memory");
    if (argc != 3 && !(argc == 4 && takesGo)) {
        std::fprintf(stderr, "usage: %s ai-load|memory|startup <melvo binary> [<go relay, for ai-load and memory>]\n",
                     argv[0]);
        return 2;
    }
    raiseFileLimit();
    ::signal(SIGPIPE, SIG_IGN);
    const std::string mode = argv[1];
    const std::string binary = fs::absolute(argv[2]).string();
    const std::string goRelay = argc == 4 ? fs::absolute(argv[3]).string() : std::string();
    if (mode == "ai-load") return aiLoad(binary, goRelay);
    if (mode == "memory") return memory(binary, goRelay);
    if (mode == "startup") return startup(binary);
    std::fprintf(stderr, "unknown benchmark %s\n", mode.c_str());
    return 2;
}
