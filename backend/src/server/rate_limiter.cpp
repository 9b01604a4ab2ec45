#include "server/rate_limiter.hpp"

#include <optional>

namespace melvo {

namespace {

constexpr std::string_view unknownKey = "unknown";

// Host of "host:port" or "[host]:port"; nullopt when the text does not have
// that form (no port, stray brackets, colons in an unbracketed host).
std::optional<std::string_view> splitHost(std::string_view hostport) {
    const std::size_t i = hostport.rfind(':');
    if (i == std::string_view::npos) return std::nullopt;
    std::string_view host;
    std::size_t j = 0, k = 0;
    if (hostport.front() == '[') {
        const std::size_t end = hostport.find(']');
        if (end == std::string_view::npos || end + 1 != i) return std::nullopt;
        host = hostport.substr(1, end - 1);
        j = 1;
        k = end + 1;
    } else {
        host = hostport.substr(0, i);
        if (host.find(':') != std::string_view::npos) return std::nullopt;
    }
    if (hostport.substr(j).find('[') != std::string_view::npos) return std::nullopt;
    if (hostport.substr(k).find(']') != std::string_view::npos) return std::nullopt;
    return host;
}

}  // namespace

bool rateLimiter::limited(std::string_view key, Clock::time_point now) {
    std::lock_guard lock(mu);
    if (buckets.size() > sweepAbove) {
        std::erase_if(buckets, [&](const auto& entry) { return now - entry.second.startedAt >= window; });
    }
    auto it = buckets.find(std::string(key));
    if (it == buckets.end() || now - it->second.startedAt >= window) {
        buckets.insert_or_assign(std::string(key), rateBucket{now, 1});
        return false;
    }
    it->second.count += 1;
    return it->second.count > allowedPerWindow;
}

std::size_t rateLimiter::size() const {
    std::lock_guard lock(mu);
    return buckets.size();
}

std::shared_ptr<rateLimiter> newRateLimiter() { return std::make_shared<rateLimiter>(); }

std::string remoteKey(std::string_view remoteAddr) {
    if (auto host = splitHost(remoteAddr)) return std::string(*host);
    if (!remoteAddr.empty()) return std::string(remoteAddr);
    return std::string(unknownKey);
}

std::string remoteKey(const http::Request& req) { return remoteKey(req.remoteAddr); }

}  // namespace melvo
