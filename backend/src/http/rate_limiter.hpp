#pragma once
// How often one client may use an endpoint: at most 20 requests (or the
// number the limiter is made with) in a fixed window of 60 seconds (or the
// length it is made with) that starts with the client's first request after
// its previous window ran out. Refused requests count too. Clients are
// told apart by the address of their connection (any port) and, when the
// request names one, the platform user (see platform_user.hpp): users behind
// one gateway each have their own window. One address holds at most 64 user
// windows at a time; requests of further users share the address's own
// window, so that a client making up names gains at most 64 allowances.
#include <boost/asio/ip/address.hpp>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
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
    static constexpr std::size_t maxUsersPerAddress = 64;

    explicit RateLimiter(std::int64_t allowed = allowedPerWindow, Clock::duration windowLength = window)
        : allowed_(allowed), window_(windowLength) {}

    // Counts the request and tells whether it must be refused. Clients whose
    // address is unknown share one window (per user). An empty user is none.
    bool limited(const std::optional<Address>& client, std::string_view user, Clock::time_point now);
    bool limited(const std::optional<Address>& client, Clock::time_point now) { return limited(client, {}, now); }
    bool limited(const http::Request& req, Clock::time_point now);

    // Whole seconds until the client's window ends (at least 1), for
    // Retry-After; 0 when it is not limited.
    std::int64_t retryAfter(const std::optional<Address>& client, std::string_view user, Clock::time_point now) const;
    std::int64_t retryAfter(const std::optional<Address>& client, Clock::time_point now) const {
        return retryAfter(client, {}, now);
    }
    std::int64_t retryAfter(const http::Request& req, Clock::time_point now) const;

    // Ends the client's window at once, as if it had made no request.
    void forget(const std::optional<Address>& client, std::string_view user);

    std::size_t size() const;  // entries in the table

private:
    struct RateBucket {
        Clock::time_point startedAt;
        std::int64_t count = 0;
    };
    struct Key {
        Address address;
        std::string user;
        bool operator==(const Key&) const = default;
    };
    struct KeyHash {
        std::size_t operator()(const Key& key) const;
    };

    // The window a request counts in: its user's, or the address's own once
    // the address holds its share of user windows. Expects mu_ held.
    Key keyFor(const std::optional<Address>& client, std::string_view user) const;
    // A user window of the key's address is gone. Expects mu_ held.
    void releaseUser(const Key& key);

    const std::int64_t allowed_;
    const Clock::duration window_;
    mutable std::mutex mu_;
    std::unordered_map<Key, RateBucket, KeyHash> buckets_;
    std::unordered_map<Address, std::size_t> usersAt_;  // user windows per address
};

// The refusal's words, with the wait that Retry-After gives in seconds.
std::string tooManyRequestsText(std::int64_t seconds);

// Counts the request against the limiter; the 429 reply (with Retry-After)
// when it must be refused, nothing when it may go on.
std::optional<http::Response> refusedByLimit(RateLimiter& limiter, const http::Request& req);

}  // namespace melvo
