#pragma once
// Starts the real service binary on a free loopback port with temp folders,
// captures its log, sends it signals, and stops it (SIGKILL) when the object
// goes away.
#include <chrono>
#include <filesystem>
#include <map>
#include <string>
#include <string_view>

namespace melvo::testing {

namespace fs = std::filesystem;

// A fresh folder under the system temp folder, removed with its content.
class TempDir {
public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    const fs::path& path() const { return path_; }
    // Writes a file (creating its folders) and gives its path.
    fs::path write(const std::string& relative, std::string_view content) const;

private:
    fs::path path_;
};

// A free TCP port on 127.0.0.1 (bound and released), claimed for this
// process so that no other test takes it meanwhile.
int freePort();

// The service binary the tests start: MELVO_SERVICE_BINARY when set (the
// sanitizer tree's tests run once more against the release build that way),
// else the one built beside the tests.
const char* serviceBinary();

// A process's resident memory in KiB; -1 when it cannot be read.
long residentKiB(int pid);

// Whether that binary carries AddressSanitizer, whose quarantine of freed
// memory makes resident memory say nothing about the service itself.
bool serviceUnderAddressSanitizer();

class Service {
public:
    // Starts the binary with exactly these variables (plus PATH and HOME), and
    // by default STATIC_DIR, DOCUMENTS_DIR and FALLBACK_CONFIG_PATH under a
    // temp folder of its own and LISTEN_ADDR 127.0.0.1:<free port>; a variable
    // given here wins (an empty value is passed as empty). Waits until the
    // port answers (or the process ends: then started() is false).
    explicit Service(std::map<std::string, std::string> env = {}, bool waitReady = true);
    ~Service();
    Service(const Service&) = delete;
    Service& operator=(const Service&) = delete;

    int port() const { return port_; }
    bool started() const { return started_; }
    const fs::path& home() const { return tmp_.path(); }  // the default folders live here
    fs::path documentsDir() const;                       // as passed to the process
    fs::path fallbackConfigPath() const;
    fs::path staticDir() const;

    // Everything the process wrote to standard error so far.
    std::string log() const;
    // Waits until the log contains needle.
    bool waitForLog(std::string_view needle, std::chrono::milliseconds timeout = std::chrono::seconds(5)) const;
    // Waits for the process to end; gives its exit status, or -1 on time-out
    // (or when it died of a signal).
    int waitExit(std::chrono::milliseconds timeout = std::chrono::seconds(5));
    bool running();              // not ended yet (reaps it when it has)
    void signal(int signo);      // e.g. SIGTERM; nothing once it has ended
    void kill();                 // SIGKILL and reap
    int pid() const { return pid_; }

private:
    TempDir tmp_;
    std::map<std::string, std::string> env_;
    fs::path logPath_;
    int pid_ = -1;
    int port_ = 0;
    bool started_ = false;
    bool reaped_ = false;
    int exitStatus_ = -1;
};

}  // namespace melvo::testing
