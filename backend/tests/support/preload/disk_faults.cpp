// Loaded into the service under test (LD_PRELOAD) to give it a slow or full
// disk without a file system of its own:
//   MELVO_FAULT_FLUSH_DELAY_MS  every fsync and fdatasync first waits this long;
//   MELVO_FAULT_FULL_UNDER      writes to files under this folder fail with ENOSPC.
#include <dlfcn.h>
#include <sys/uio.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>

namespace {

template <class F>
F real(const char* name) {
    return reinterpret_cast<F>(::dlsym(RTLD_NEXT, name));
}

void delayFlush() {
    const char* ms = std::getenv("MELVO_FAULT_FLUSH_DELAY_MS");
    if (ms == nullptr) return;
    const long n = std::atol(ms);
    if (n <= 0) return;
    timespec t{n / 1000, (n % 1000) * 1000000};
    while (::nanosleep(&t, &t) != 0 && errno == EINTR) {
    }
}

bool onFullDisk(int fd) {
    const char* under = std::getenv("MELVO_FAULT_FULL_UNDER");
    if (under == nullptr || *under == '\0') return false;
    char link[64];
    std::snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
    char path[4096];
    const ssize_t n = ::readlink(link, path, sizeof path - 1);
    if (n <= 0) return false;
    path[n] = '\0';
    return std::strncmp(path, under, std::strlen(under)) == 0;
}

}  // namespace

extern "C" {

int fsync(int fd) {
    static const auto next = real<int (*)(int)>("fsync");
    delayFlush();
    return next(fd);
}

int fdatasync(int fd) {
    static const auto next = real<int (*)(int)>("fdatasync");
    delayFlush();
    return next(fd);
}

ssize_t write(int fd, const void* buf, size_t count) {
    static const auto next = real<ssize_t (*)(int, const void*, size_t)>("write");
    if (count > 0 && onFullDisk(fd)) {
        errno = ENOSPC;
        return -1;
    }
    return next(fd, buf, count);
}

ssize_t pwrite(int fd, const void* buf, size_t count, off_t offset) {
    static const auto next = real<ssize_t (*)(int, const void*, size_t, off_t)>("pwrite");
    if (count > 0 && onFullDisk(fd)) {
        errno = ENOSPC;
        return -1;
    }
    return next(fd, buf, count, offset);
}

}  // extern "C"
