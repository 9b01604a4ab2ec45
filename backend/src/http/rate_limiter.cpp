#include "http/rate_limiter.hpp"

namespace melvo {

bool RateLimiter::limited(const std::optional<Address>& client, Clock::time_point now) {
    const Address key = client.value_or(Address{});
    std::lock_guard lock(mu_);
    if (buckets_.size() > sweepAbove) {
        std::erase_if(buckets_, [&](const auto& entry) { return now - entry.second.startedAt >= window; });
    }
    auto it = buckets_.find(key);
    if (it == buckets_.end() || now - it->second.startedAt >= window) {
        buckets_.insert_or_assign(key, RateBucket{now, 1});
        return false;
    }
    it->second.count += 1;
    return it->second.count > allowedPerWindow;
}

std::int64_t RateLimiter::retryAfter(const std::optional<Address>& client, Clock::time_point now) const {
    std::lock_guard lock(mu_);
    auto it = buckets_.find(client.value_or(Address{}));
    if (it == buckets_.end() || it->second.count <= allowedPerWindow) return 0;
    const auto left = it->second.startedAt + window - now;
    if (left <= Clock::duration::zero()) return 0;
    // Rounded up: a client that waits this long finds a new window.
    return std::max<std::int64_t>(1, std::chrono::ceil<std::chrono::seconds>(left).count());
}

std::size_t RateLimiter::size() const {
    std::lock_guard lock(mu_);
    return buckets_.size();
}

}  // namespace melvo
