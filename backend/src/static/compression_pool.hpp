#pragma once
// Static files are compressed on threads of their own, apart from the
// blocking pool where config reads and saves run: a burst of first requests
// for large files must never hold those up. And only a few files at a time:
// a request that finds every place taken sends its file as it is at once
// (always a correct reply), rather than queueing behind the others.
#include <boost/asio/thread_pool.hpp>
#include <atomic>
#include <cstddef>
#include <optional>

namespace melvo {

// Half the processors the process may use, at least 1 and at most 4.
std::size_t compressionThreads();

// The compression threads.
boost::asio::thread_pool& compressionPool();

// Lowers the calling thread's priority (nice 10) the first time it is called
// on it: a compression thread then takes a core only when the network and
// blocking threads leave it one. For work on compressionPool.
void yieldToForegroundWork();

// A bounded count of places, each held while one piece of work waits or runs.
class WorkPlaces {
public:
    class Place;

    explicit WorkPlaces(std::size_t places) : free_(static_cast<std::ptrdiff_t>(places)) {}
    WorkPlaces(const WorkPlaces&) = delete;
    WorkPlaces& operator=(const WorkPlaces&) = delete;

    // A place, or nothing when every one is taken.
    std::optional<Place> take();

private:
    std::atomic<std::ptrdiff_t> free_;
};

class WorkPlaces::Place {
public:
    Place(Place&& other) noexcept : places_(other.places_) { other.places_ = nullptr; }
    Place& operator=(Place&&) = delete;
    ~Place() {
        if (places_) places_->free_.fetch_add(1, std::memory_order_relaxed);
    }

private:
    friend class WorkPlaces;
    explicit Place(WorkPlaces* places) : places_(places) {}
    WorkPlaces* places_;
};

// Two per compression thread: one running, one waiting.
WorkPlaces& compressionPlaces();

}  // namespace melvo
