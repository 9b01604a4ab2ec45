#include "static/compression_pool.hpp"

#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>

#include "core/cpus.hpp"

namespace melvo {

std::size_t compressionThreads() {
    static const std::size_t threads = std::clamp<std::size_t>(usableCpus() / 2, 1, 4);
    return threads;
}

boost::asio::thread_pool& compressionPool() {
    static boost::asio::thread_pool pool(compressionThreads());
    return pool;
}

void yieldToForegroundWork() {
    // On Linux a nice value belongs to the thread, not the whole process.
    thread_local const bool lowered = [] {
        (void)::setpriority(PRIO_PROCESS, static_cast<id_t>(::syscall(SYS_gettid)), 10);
        return true;
    }();
    (void)lowered;
}

std::optional<WorkPlaces::Place> WorkPlaces::take() {
    std::ptrdiff_t free = free_.load(std::memory_order_relaxed);
    do {
        if (free <= 0) return std::nullopt;
    } while (!free_.compare_exchange_weak(free, free - 1, std::memory_order_relaxed));
    return Place(this);
}

WorkPlaces& compressionPlaces() {
    static WorkPlaces places(2 * compressionThreads());
    return places;
}

}  // namespace melvo
