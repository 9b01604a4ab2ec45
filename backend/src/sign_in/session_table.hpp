#pragma once
// The signed-in sessions of the settings page, in memory only (a restart
// signs everyone out). A session id is 32 bytes from OpenSSL's CSPRNG, sent
// as 64 hex digits; the table keeps only the SHA-256 of each id, so that
// neither a look-up's timing nor the table's memory gives an id away. Each
// session ends a fixed time after its sign-in, whatever is done with it.
#include <chrono>
#include <cstddef>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>

namespace melvo {

class SessionTable {
public:
    using Clock = std::chrono::steady_clock;

    static constexpr std::chrono::hours lifetime{12};
    // Only the owner signs in; beyond this many, the session that ends first
    // gives way.
    static constexpr std::size_t maxSessions = 32;

    // A new session's id; none when the random generator failed.
    std::optional<std::string> open(Clock::time_point now);
    bool isOpen(std::string_view id, Clock::time_point now) const;
    void close(std::string_view id);

    std::size_t size() const;

private:
    mutable std::mutex mu_;
    std::unordered_map<std::string, Clock::time_point> endsAt_;  // by the id's digest
};

}  // namespace melvo
