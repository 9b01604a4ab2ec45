#include "http/connection_set.hpp"

#include <algorithm>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <mutex>
#include <unordered_map>
#include <utility>
#include <vector>

namespace melvo {

namespace asio = boost::asio;
using Clock = std::chrono::steady_clock;

namespace {

// How often the set looks for connections past their deadline: an eighth of
// the shortest limit, so a limit is kept to within an eighth of itself.
std::chrono::milliseconds sweepInterval(const ConnectionLimits& l) {
    const auto shortest =
        std::min({l.headerTimeout, l.idleTimeout, l.bodyIdleTimeout, l.bodyTimeout, l.writeStallTimeout});
    return std::clamp(shortest / 8, std::chrono::milliseconds(10), std::chrono::milliseconds(1000));
}

}  // namespace

void ArrivingMeter::hold(std::size_t bytes) {
    const std::size_t before = held_.exchange(bytes, std::memory_order_relaxed);
    if (before != bytes && onChange_) onChange_(static_cast<std::ptrdiff_t>(bytes) - static_cast<std::ptrdiff_t>(before));
}

class ConnectionSet::Impl : public std::enable_shared_from_this<ConnectionSet::Impl> {
public:
    Impl(asio::any_io_executor ex, std::chrono::milliseconds sweepEvery, std::size_t maxConnections,
         std::size_t arrivingBudget)
        : sweepTimer_(asio::make_strand(ex)),
          sweepEvery_(sweepEvery),
          max_(maxConnections),
          arrivingBudget_(arrivingBudget) {}

    // A connection's held bytes changed; past the budget the slowest go.
    void arrivingChanged(std::ptrdiff_t delta) {
        const std::size_t total = arriving_.fetch_add(static_cast<std::size_t>(delta), std::memory_order_relaxed) +
                                  static_cast<std::size_t>(delta);
        if (total <= arrivingBudget_ || shedding_.exchange(true)) return;
        asio::post(sweepTimer_.get_executor(), [weak = weak_from_this()] {
            if (auto self = weak.lock()) self->shedSlowest();
        });
    }

    // Closes the requests still arriving that came slowest (fewest bytes a
    // second since they began) until what is left holds three quarters of
    // the budget; fast clients, whose requests are soon whole, stay.
    void shedSlowest() {
        const Clock::rep now = Clock::now().time_since_epoch().count();
        struct Candidate {
            double rate;
            std::size_t held;
            std::shared_ptr<LiveConnection> c;
        };
        std::vector<Candidate> arriving;
        {
            std::lock_guard lock(mu_);
            for (auto& [ptr, weak] : live_) {
                const std::size_t held = ptr->arriving().held();
                if (held == 0) continue;
                const double age = static_cast<double>(std::max<Clock::rep>(1, now - ptr->arriving().since()));
                if (auto c = weak.lock()) arriving.push_back({static_cast<double>(held) / age, held, std::move(c)});
            }
        }
        std::sort(arriving.begin(), arriving.end(), [](const auto& a, const auto& b) { return a.rate < b.rate; });
        std::size_t total = arriving_.load(std::memory_order_relaxed);
        const std::size_t target = arrivingBudget_ / 4 * 3;
        for (auto& a : arriving) {
            if (total <= target) break;
            total -= std::min(total, a.held);
            asio::post(a.c->executor(), [c = a.c] { c->shed(); });
        }
        shedding_ = false;
    }

    void watchArriving(LiveConnection& c) {
        c.arriving().report([weak = weak_from_this()](std::ptrdiff_t delta) {
            if (auto self = weak.lock()) self->arrivingChanged(delta);
        });
    }

    // Connections past their deadline have their reads and writes cancelled;
    // each deadline is a plain value the connection sets, so no timer is
    // touched per request.
    void startSweep() {
        sweepTimer_.expires_after(sweepEvery_);
        sweepTimer_.async_wait([weak = weak_from_this()](boost::system::error_code ec) {
            auto self = weak.lock();
            if (ec || !self) return;
            self->sweep();
            self->startSweep();
        });
    }

    void stopSweep() { sweepTimer_.cancel(); }

    void sweep() {
        const Clock::rep now = Clock::now().time_since_epoch().count();
        std::vector<std::shared_ptr<LiveConnection>> expired;
        {
            std::lock_guard lock(mu_);
            for (auto& [ptr, weak] : live_) {
                // A connection being destroyed waits for the lock in remove()
                // before any of its members go.
                if (!ptr->deadline().pastAt(now)) continue;
                if (auto c = weak.lock()) expired.push_back(std::move(c));
            }
        }
        for (auto& c : expired) asio::post(c->executor(), [c] { c->expire(); });
    }

    // Registers the connection; gives the phase it starts in, or nothing
    // when the set is full.
    std::optional<StopPhase> add(const std::shared_ptr<LiveConnection>& c) {
        std::lock_guard lock(mu_);
        if (live_.size() >= max_) return std::nullopt;
        live_.emplace(c.get(), c);
        return phase_;
    }

    void remove(LiveConnection* c) {
        std::function<void()> done;
        {
            std::lock_guard lock(mu_);
            live_.erase(c);
            if (live_.empty() && phase_ != StopPhase::serving) done = std::exchange(onEmpty_, nullptr);
        }
        if (done) done();
    }

    void advance(StopPhase phase) {
        std::vector<std::shared_ptr<LiveConnection>> reach;
        {
            std::lock_guard lock(mu_);
            if (phase <= phase_) return;
            phase_ = phase;
            reach.reserve(live_.size());
            for (auto& [ptr, weak] : live_) {
                if (auto c = weak.lock()) reach.push_back(std::move(c));
            }
        }
        for (auto& c : reach) {
            asio::post(c->executor(), [c, phase] { c->enter(phase); });
        }
    }

    void whenEmpty(std::function<void()> fn) {
        {
            std::lock_guard lock(mu_);
            if (!live_.empty() || phase_ == StopPhase::serving) {
                onEmpty_ = std::move(fn);
                return;
            }
        }
        fn();
    }

private:
    asio::steady_timer sweepTimer_;
    std::chrono::milliseconds sweepEvery_;
    const std::size_t max_;
    const std::size_t arrivingBudget_;
    std::atomic<std::size_t> arriving_{0};
    std::atomic<bool> shedding_{false};
    std::mutex mu_;
    StopPhase phase_ = StopPhase::serving;
    std::unordered_map<LiveConnection*, std::weak_ptr<LiveConnection>> live_;
    std::function<void()> onEmpty_;
};

ConnectionSet::Membership::Membership(std::shared_ptr<Impl> set, LiveConnection* member)
    : set_(std::move(set)), member_(member) {}

ConnectionSet::Membership::~Membership() {
    if (set_) set_->remove(member_);
}

ConnectionSet::Membership& ConnectionSet::Membership::operator=(Membership&& other) noexcept {
    if (this != &other) {
        if (set_) set_->remove(member_);
        set_ = std::move(other.set_);
        member_ = std::exchange(other.member_, nullptr);
    }
    return *this;
}

ConnectionSet::ConnectionSet(asio::any_io_executor ex, const ConnectionLimits& limits)
    : impl_(std::make_shared<Impl>(std::move(ex), sweepInterval(limits), limits.maxConnections,
                                   limits.arrivingBudget)) {
    impl_->startSweep();
}
ConnectionSet::~ConnectionSet() { impl_->stopSweep(); }

void ConnectionSet::finish() { impl_->advance(StopPhase::finishing); }
void ConnectionSet::cut() { impl_->advance(StopPhase::cutting); }
void ConnectionSet::closeAll() { impl_->advance(StopPhase::closing); }
void ConnectionSet::whenEmpty(std::function<void()> fn) { impl_->whenEmpty(std::move(fn)); }

std::optional<ConnectionSet::Membership> ConnectionSet::admit(const std::shared_ptr<LiveConnection>& c) {
    const auto phase = impl_->add(c);
    if (!phase) return std::nullopt;
    impl_->watchArriving(*c);
    std::optional<Membership> member(std::in_place, impl_, c.get());
    if (*phase != StopPhase::serving) c->enter(*phase);
    return member;
}

}  // namespace melvo
