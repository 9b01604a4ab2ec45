#pragma once
// The live connections of one server: the set keeps each connection to its
// time limits with one coarse sweep (no timer per request), and carries the
// steps of a stop to every connection.
#include <atomic>
#include <boost/asio/any_io_executor.hpp>
#include <chrono>
#include <cstddef>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>

namespace melvo {

struct ConnectionLimits {
    std::chrono::milliseconds headerTimeout{15000};  // to read a request's headers
    std::chrono::milliseconds idleTimeout{120000};   // kept alive between requests
    // A body that stops arriving for bodyIdleTimeout, or is not whole
    // bodyTimeout after its head, ends the exchange: 408 when nothing was
    // answered yet, then the connection closes.
    std::chrono::milliseconds bodyIdleTimeout{60000};
    std::chrono::milliseconds bodyTimeout{120000};
    // A reply the client takes nothing of for this long ends its connection,
    // so an idle reader cannot hold a large body for ever.
    std::chrono::milliseconds writeStallTimeout{60000};
    std::uint32_t headerLimit = 128 * 1024;  // request line and fields; larger gets 431
    // Connections beyond this many are closed as soon as they are accepted.
    std::size_t maxConnections = 10000;
    // What all requests still arriving (heads, bodies being read) may hold
    // together; past it the slowest of them are closed.
    std::size_t arrivingBudget = 64 * 1024 * 1024;
};

// How far a server's stop has come; connections act on each step once.
enum class StopPhase { serving, finishing, cutting, closing };

// When the sweep cancels what a connection waits for. The connection sets it
// on its own thread; the sweep reads it from another.
class ConnectionDeadline {
public:
    using Clock = std::chrono::steady_clock;

    void set(Clock::time_point t) {
        passed_ = false;
        at_.store(t == Clock::time_point::max() ? never : t.time_since_epoch().count(), std::memory_order_relaxed);
    }
    void clear() { set(Clock::time_point::max()); }
    bool pastAt(Clock::rep now) const { return at_.load(std::memory_order_relaxed) <= now; }

    // On the connection's thread: the sweep found the deadline passed while
    // the connection waited.
    void markPassed() { passed_ = true; }
    bool passed() const { return passed_; }

private:
    static constexpr Clock::rep never = Clock::duration::max().count();
    std::atomic<Clock::rep> at_{never};
    bool passed_ = false;
};

// The memory one connection holds of a request still arriving, and since
// when it arrives, counted into its set's total. Set on the connection's
// thread; read by the set from any.
class ArrivingMeter {
public:
    using Clock = std::chrono::steady_clock;

    // Starts a request arriving: held bytes count from now.
    void begin() { since_.store(Clock::now().time_since_epoch().count(), std::memory_order_relaxed); }
    // Now holds this many bytes (0 once the request is whole or gone).
    void hold(std::size_t bytes);
    std::size_t held() const { return held_.load(std::memory_order_relaxed); }
    Clock::rep since() const { return since_.load(std::memory_order_relaxed); }

    // The set's total, told every change; set once, before the connection runs.
    void report(std::function<void(std::ptrdiff_t)> onChange) { onChange_ = std::move(onChange); }

private:
    std::function<void(std::ptrdiff_t)> onChange_;
    std::atomic<std::size_t> held_{0};
    std::atomic<Clock::rep> since_{0};
};

// What the set needs of each connection it keeps.
class LiveConnection {
public:
    virtual ~LiveConnection() = default;
    virtual boost::asio::any_io_executor executor() = 0;
    // Run on the connection's executor.
    virtual void expire() = 0;  // the sweep found the deadline passed
    virtual void enter(StopPhase phase) = 0;
    // Requests still arriving hold too much: this one, among the slowest,
    // ends without a reply.
    virtual void shed() = 0;

    const ConnectionDeadline& deadline() const { return deadline_; }
    ArrivingMeter& arriving() { return arriving_; }

protected:
    ConnectionDeadline deadline_;
    ArrivingMeter arriving_;
};

// Every member may be called from any thread; each connection acts on its
// own executor.
class ConnectionSet {
public:
    ConnectionSet(boost::asio::any_io_executor ex, const ConnectionLimits& limits);
    ~ConnectionSet();
    ConnectionSet(const ConnectionSet&) = delete;
    ConnectionSet& operator=(const ConnectionSet&) = delete;

    // The first step of a stop: idle connections close now, the others after
    // the reply they are working on (which says "Connection: close").
    // Connections that join later start in this state.
    void finish();
    // The second step: requests still in their handlers are cancelled and
    // answered as the handler then decides (a model call gives its time-out
    // reply); requests still being read are cut.
    void cut();
    // The last step: every connection left is closed.
    void closeAll();
    // fn runs once, on a connection's executor (or at once on the caller's
    // thread), as soon as no connection is left after finish() was called.
    void whenEmpty(std::function<void()> fn);

    class Impl;

    // A connection's place in the set: it keeps the set's state alive and
    // takes the connection out when destroyed, which must happen before any
    // of the connection's members go.
    class Membership {
    public:
        Membership() = default;
        Membership(std::shared_ptr<Impl> set, LiveConnection* member);
        ~Membership();
        Membership(Membership&&) noexcept = default;
        Membership& operator=(Membership&&) noexcept;

    private:
        std::shared_ptr<Impl> set_;
        LiveConnection* member_ = nullptr;
    };

    // Takes a connection in before it first runs, so that a stop never misses
    // it; a connection that joins a stop under way is brought to its step.
    // Nothing when the set is full: the caller closes the connection.
    std::optional<Membership> admit(const std::shared_ptr<LiveConnection>& c);

private:
    std::shared_ptr<Impl> impl_;
};

}  // namespace melvo
