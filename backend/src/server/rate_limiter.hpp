#pragma once
// How often one client may use the AI endpoints: at most 20 requests in a
// fixed window of 60 seconds that starts with the client's first request
// after its previous window ran out. Refused requests count too. Clients are
// told apart by the address of their connection only.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <unordered_map>

#include "server/http.hpp"

namespace melvo {

class rateLimiter {
public:
    using Clock = std::chrono::steady_clock;

    static constexpr std::chrono::seconds window{60};
    static constexpr std::int64_t allowedPerWindow = 20;
    static constexpr std::size_t sweepAbove = 512;

    // Counts the request and tells whether it must be refused.
    bool limited(std::string_view key, Clock::time_point now);

    std::size_t size() const;  // entries in the table

private:
    struct rateBucket {
        Clock::time_point startedAt;
        std::int64_t count = 0;
    };

    mutable std::mutex mu;
    std::unordered_map<std::string, rateBucket> buckets;
};

std::shared_ptr<rateLimiter> newRateLimiter();

// The client key of a peer address ("host:port", an IPv6 host in brackets):
// the host without brackets; the whole address when it does not split; and
// "unknown" when it is empty.
std::string remoteKey(std::string_view remoteAddr);
std::string remoteKey(const http::Request& req);

}  // namespace melvo
