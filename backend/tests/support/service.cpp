#include "support/service.hpp"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <random>
#include <sstream>
#include <stdexcept>
#include <thread>
#include <vector>

extern char** environ;

namespace melvo::testing {

namespace {

bool portAnswers(int port) {
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return false;
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(static_cast<uint16_t>(port));
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    const bool ok = ::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
    ::close(fd);
    return ok;
}

std::string readFile(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

}  // namespace

const char* serviceBinary() {
    const char* other = std::getenv("MELVO_SERVICE_BINARY");
    return other && *other ? other : MELVO_BINARY;
}

long residentKiB(int pid) {
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    for (std::string line; std::getline(status, line);) {
        if (line.starts_with("VmRSS:")) return std::stol(line.substr(6));
    }
    return -1;
}

bool serviceUnderAddressSanitizer() {
#if defined(__SANITIZE_ADDRESS__)
    constexpr bool testsUnderAddressSanitizer = true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
    constexpr bool testsUnderAddressSanitizer = true;
#else
    constexpr bool testsUnderAddressSanitizer = false;
#endif
#else
    constexpr bool testsUnderAddressSanitizer = false;
#endif
    // The service is built with the tests' sanitizers unless another binary is named.
    return testsUnderAddressSanitizer && serviceBinary() == std::string_view(MELVO_BINARY);
}

TempDir::TempDir() {
    std::random_device rd;
    for (int attempt = 0; attempt < 100; ++attempt) {
        fs::path p = fs::temp_directory_path() / ("melvo-test-" + std::to_string(rd()));
        std::error_code ec;
        if (fs::create_directory(p, ec)) {
            path_ = p;
            return;
        }
    }
    throw std::runtime_error("cannot create a temp folder");
}

TempDir::~TempDir() {
    std::error_code ec;
    // Tests may leave read-only folders behind; make them removable first.
    for (auto it = fs::recursive_directory_iterator(path_, fs::directory_options::skip_permission_denied, ec);
         !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
        if (it->is_directory(ec) && !it->is_symlink(ec)) {
            fs::permissions(it->path(), fs::perms::owner_all, fs::perm_options::add, ec);
        }
    }
    fs::remove_all(path_, ec);
}

fs::path TempDir::write(const std::string& relative, std::string_view content) const {
    fs::path p = path_ / relative;
    fs::create_directories(p.parent_path());
    std::ofstream out(p, std::ios::binary | std::ios::trunc);
    out.write(content.data(), static_cast<std::streamsize>(content.size()));
    return p;
}

namespace {

// Claims a port for this process until it ends: an exclusive lock on a file
// named for it, which the kernel drops with the process, however it ends.
// Probing alone is not enough: tests run many at a time (other build trees'
// too), two of them may find one port free at the same moment, and the one
// whose service loses the bind would talk to the other's service.
bool claimPort(int port) {
    static const fs::path dir = fs::temp_directory_path() / "melvo-test-ports";
    std::error_code ec;
    fs::create_directories(dir, ec);
    const fs::path file = dir / std::to_string(port);
    const int fd = ::open(file.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0666);
    if (fd < 0) return false;
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        ::close(fd);
        return false;
    }
    return true;  // the descriptor stays open: the claim lasts as long as the process
}

}  // namespace

int freePort() {
    // Below the kernel's ephemeral range (32768 and up by default), so that
    // no outgoing connection of the tests can hold or self-connect to it;
    // the browser tests take theirs from 26000 up.
    static std::mt19937 rng(std::random_device{}());
    std::uniform_int_distribution<int> pick(20000, 25999);
    for (int attempt = 0; attempt < 1000; ++attempt) {
        const int port = pick(rng);
        if (!claimPort(port)) continue;
        int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        addr.sin_port = htons(static_cast<uint16_t>(port));
        const bool free = ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
        ::close(fd);
        if (free) return port;
    }
    throw std::runtime_error("no free port");
}

Service::Service(std::map<std::string, std::string> env, bool waitReady) {
    port_ = freePort();
    std::map<std::string, std::string> full = {
        {"STATIC_DIR", (tmp_.path() / "static").string()},
        {"DOCUMENTS_DIR", (tmp_.path() / "documents").string()},
        {"FALLBACK_CONFIG_PATH", (tmp_.path() / "var" / "config.json").string()},
        {"LISTEN_ADDR", "127.0.0.1:" + std::to_string(port_)},
    };
    for (const char* keep : {"PATH", "HOME"}) {
        if (const char* v = std::getenv(keep)) full[keep] = v;
    }
    for (auto& [k, v] : env) full[k] = v;
    env_ = full;
    // Wait on the port the service will use: LISTEN_ADDR's, else PORT's.
    std::string listen = env_["LISTEN_ADDR"];
    if (listen.find_first_not_of(" \t") == std::string::npos) listen = ":" + env_["PORT"];
    if (auto colon = listen.rfind(':'); colon != std::string::npos) {
        try {
            port_ = std::stoi(listen.substr(colon + 1));
        } catch (...) {
        }
    }

    logPath_ = tmp_.path() / "service.log";
    std::vector<std::string> envStrings;
    for (auto& [k, v] : full) envStrings.push_back(k + "=" + v);
    std::vector<char*> envp;
    for (auto& s : envStrings) envp.push_back(s.data());
    envp.push_back(nullptr);

    const int logFd = ::open(logPath_.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    const char* binary = serviceBinary();
    pid_ = ::fork();
    if (pid_ == 0) {
        ::dup2(logFd, 2);
        int devnull = ::open("/dev/null", O_RDWR);
        ::dup2(devnull, 0);
        ::dup2(devnull, 1);
        ::chdir(tmp_.path().c_str());
        char* argv[] = {const_cast<char*>(binary), nullptr};
        ::execve(binary, argv, envp.data());
        ::_exit(127);
    }
    ::close(logFd);
    if (!waitReady) return;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (std::chrono::steady_clock::now() < deadline) {
        int status = 0;
        if (::waitpid(pid_, &status, WNOHANG) == pid_) {
            reaped_ = true;
            exitStatus_ = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
            return;
        }
        if (portAnswers(port_)) {
            started_ = true;
            return;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
}

Service::~Service() { kill(); }

fs::path Service::documentsDir() const { return env_.at("DOCUMENTS_DIR"); }
fs::path Service::fallbackConfigPath() const { return env_.at("FALLBACK_CONFIG_PATH"); }
fs::path Service::staticDir() const { return env_.at("STATIC_DIR"); }

std::string Service::log() const { return readFile(logPath_); }

bool Service::waitForLog(std::string_view needle, std::chrono::milliseconds timeout) const {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
        if (log().find(needle) != std::string::npos) return true;
        if (std::chrono::steady_clock::now() >= deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
}

int Service::waitExit(std::chrono::milliseconds timeout) {
    if (reaped_) return exitStatus_;
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
        int status = 0;
        if (::waitpid(pid_, &status, WNOHANG) == pid_) {
            reaped_ = true;
            exitStatus_ = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
            return exitStatus_;
        }
        if (std::chrono::steady_clock::now() >= deadline) return -1;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
}

bool Service::running() { return !reaped_ && waitExit(std::chrono::milliseconds(0)) == -1 && !reaped_; }

void Service::signal(int signo) {
    if (pid_ > 0 && !reaped_) ::kill(pid_, signo);
}

void Service::kill() {
    if (pid_ <= 0 || reaped_) return;
    ::kill(pid_, SIGKILL);
    int status = 0;
    ::waitpid(pid_, &status, 0);
    reaped_ = true;
}

}  // namespace melvo::testing
