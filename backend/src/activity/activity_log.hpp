#pragma once
// One record of AI calls (one platform user's: activity_book.hpp), kept in
// memory for the settings page: the last 200 calls of the two AI endpoints and of the connection check, per-hour counts
// for the last 24 hours, and today's totals with the median and 95th
// percentile of the time taken (the counts and totals leave the checks out:
// they are the player's use of AI). Its size is fixed: the same after 100,000
// calls as after 200. It holds no key, no prompt and no reply text; it is
// lost at a restart.
#include <array>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "activity/call_facts.hpp"
#include "core/json.hpp"

namespace melvo {

enum class AiFeature { recommendations, artists, check };

struct ActivityEntry {
    std::chrono::system_clock::time_point at;
    AiFeature feature = AiFeature::recommendations;
    std::string provider;
    std::string model;
    std::string host;  // host:port only
    CallFacts facts;
    std::int64_t ms = 0;     // the whole time, from the request's arrival
    std::int64_t items = 0;  // the names or songs the player got
};

class ActivityLog {
public:
    static constexpr std::size_t keptCalls = 200;
    static constexpr std::size_t maxFieldBytes = 200;

    explicit ActivityLog(std::chrono::system_clock::time_point since = std::chrono::system_clock::now());

    // Keeps the entry, with its texts cut to 200 bytes (never inside a
    // character) and control characters taken out.
    void record(ActivityEntry entry);

    // {"since","calls" (newest first),"hours" (24, oldest first, the last
    // being the current hour),"today"} as of `now`. "today" is the local
    // calendar day.
    json::Value toJson(std::chrono::system_clock::time_point now = std::chrono::system_clock::now()) const;

    // The bytes the record holds, its own and its texts'.
    std::size_t memoryBytes() const;

private:
    // Adds a call of the player to the hour's and the day's counts; under mutex_.
    void count(const ActivityEntry& e, bool failed, std::int64_t tokens, std::int64_t hour, std::int64_t day);

    struct HourCount {
        // Hours since the epoch (negative before 1970); the least value for none.
        std::int64_t hour = std::numeric_limits<std::int64_t>::min();
        std::int64_t calls = 0;
        std::int64_t failures = 0;
        std::int64_t tokens = 0;
    };
    // Times to 1 ms below a second, then in steps of 1 %, up to about 20 minutes.
    static constexpr std::size_t timeBuckets = 1000 + 720;
    struct Day {
        std::int64_t key = -1;  // year * 10000 + month * 100 + day, local time
        std::int64_t calls = 0;
        std::int64_t failures = 0;
        std::int64_t inputTokens = 0;
        std::int64_t outputTokens = 0;
        std::array<std::uint32_t, timeBuckets> times{};
    };

    mutable std::mutex mutex_;
    std::chrono::system_clock::time_point since_;
    std::vector<ActivityEntry> calls_;  // a ring of keptCalls, `next_` the oldest once full
    std::size_t next_ = 0;
    std::array<HourCount, 24> hours_{};
    Day today_;
};

// The text kept for a field: control characters out, at most `maxBytes`
// bytes, never cut inside a UTF-8 sequence.
std::string activityText(std::string_view text, std::size_t maxBytes);

}  // namespace melvo
