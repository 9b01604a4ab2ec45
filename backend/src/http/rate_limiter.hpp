#pragma once
// How often one client may use the AI endpoints: at most 20 requests in a
// fixed window of 60 seconds that starts with the client's first request
// after its previous window ran out. Refused requests count too. Clients are
// told apart by the address of their connection only (any port).
#include <boost/asio/ip/address.hpp>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <optional>
#include <unordered_map>

#include "http/message.hpp"

namespace melvo {

class RateLimiter {
public:
    using Clock = std::chrono::steady_clock;
    using Address = boost::asio::ip::address;

    static constexpr std::chrono::seconds window{60};
    static constexpr std::int64_t allowedPerWindow = 20;
    static constexpr std::size_t sweepAbove = 512;

    // Counts the request and tells whether it must be refused. Clients whose
    // address is unknown share one window.
    bool limited(const std::optional<Address>& client, Clock::time_point now);
    bool limited(const http::Request& req, Clock::time_point now) { return limited(req.peer, now); }

    // Whole seconds until the client's window ends (at least 1), for
    // Retry-After; 0 when it is not limited.
    std::int64_t retryAfter(const std::optional<Address>& client, Clock::time_point now) const;

    std::size_t size() const;  // entries in the table

private:
    struct RateBucket {
        Clock::time_point startedAt;
        std::int64_t count = 0;
    };

    mutable std::mutex mu_;
    std::unordered_map<Address, RateBucket> buckets_;
};

}  // namespace melvo
