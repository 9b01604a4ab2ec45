#include "http/rate_limiter.hpp"

#include <functional>

#include "core/format.hpp"
#include "http/json_reply.hpp"
#include "http/platform_user.hpp"

namespace melvo {

std::size_t RateLimiter::KeyHash::operator()(const Key& key) const {
    const std::size_t a = std::hash<Address>{}(key.address);
    return a ^ (std::hash<std::string>{}(key.user) + 0x9e3779b97f4a7c15ULL + (a << 6) + (a >> 2));
}

RateLimiter::Key RateLimiter::keyFor(const std::optional<Address>& client, std::string_view user) const {
    Key key{client.value_or(Address{}), std::string(user)};
    if (key.user.empty() || buckets_.contains(key)) return key;
    const auto held = usersAt_.find(key.address);
    if (held != usersAt_.end() && held->second >= maxUsersPerAddress) key.user.clear();
    return key;
}

void RateLimiter::releaseUser(const Key& key) {
    if (!key.user.empty() && --usersAt_[key.address] == 0) usersAt_.erase(key.address);
}

bool RateLimiter::limited(const std::optional<Address>& client, std::string_view user, Clock::time_point now) {
    std::lock_guard lock(mu_);
    if (buckets_.size() > sweepAbove) {
        std::erase_if(buckets_, [&](const auto& entry) {
            if (now - entry.second.startedAt < window_) return false;
            releaseUser(entry.first);
            return true;
        });
    }
    Key key = keyFor(client, user);
    auto it = buckets_.find(key);
    if (it == buckets_.end()) {
        if (!key.user.empty()) ++usersAt_[key.address];
        buckets_.emplace(std::move(key), RateBucket{now, 1});
        return false;
    }
    if (now - it->second.startedAt >= window_) {
        it->second = RateBucket{now, 1};
        return false;
    }
    it->second.count += 1;
    return it->second.count > allowed_;
}

bool RateLimiter::limited(const http::Request& req, Clock::time_point now) {
    return limited(req.peer, http::platformUser(req), now);
}

std::int64_t RateLimiter::retryAfter(const std::optional<Address>& client, std::string_view user,
                                     Clock::time_point now) const {
    std::lock_guard lock(mu_);
    auto it = buckets_.find(keyFor(client, user));
    if (it == buckets_.end() || it->second.count <= allowed_) return 0;
    const auto left = it->second.startedAt + window_ - now;
    if (left <= Clock::duration::zero()) return 0;
    // Rounded up: a client that waits this long finds a new window.
    return std::max<std::int64_t>(1, std::chrono::ceil<std::chrono::seconds>(left).count());
}

std::int64_t RateLimiter::retryAfter(const http::Request& req, Clock::time_point now) const {
    return retryAfter(req.peer, http::platformUser(req), now);
}

void RateLimiter::forget(const std::optional<Address>& client, std::string_view user) {
    std::lock_guard lock(mu_);
    const auto it = buckets_.find(keyFor(client, user));
    if (it == buckets_.end()) return;
    releaseUser(it->first);
    buckets_.erase(it);
}

std::size_t RateLimiter::size() const {
    std::lock_guard lock(mu_);
    return buckets_.size();
}

namespace {
constexpr std::string_view msgTooManyRequests = "请求过于频繁，请 %d 秒后再试。";
}  // namespace

std::string tooManyRequestsText(std::int64_t seconds) {
    return formatText(msgTooManyRequests, {seconds});
}

std::optional<http::Response> refusedByLimit(RateLimiter& limiter, const http::Request& req) {
    const auto now = RateLimiter::Clock::now();
    if (!limiter.limited(req, now)) return std::nullopt;
    // The text and the header give the same wait.
    const std::int64_t wait = limiter.retryAfter(req, now);
    http::Response refusal = errorReply(429, tooManyRequestsText(wait));
    refusal.headers.set("Retry-After", std::to_string(wait));
    return refusal;
}

}  // namespace melvo
