#pragma once
// The record of AI calls for each platform user (the X-HC-User-ID of the
// request; requests that name none share one record): each user sees only
// their own calls, and one user's calls never push out another's. Bounded:
// at most maxUsers records of fixed size each (activity_log.hpp). When every
// place is taken, a user who made no call for a day gives theirs up to a new
// one; while none has, a new user's calls are not recorded.
#include <chrono>
#include <cstddef>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <unordered_map>

#include "activity/activity_log.hpp"
#include "core/json.hpp"

namespace melvo {

class ActivityBook {
public:
    using Clock = std::chrono::system_clock;
    static constexpr std::size_t maxUsers = 32;
    static constexpr std::chrono::hours idleBeforeGivenUp{24};

    explicit ActivityBook(Clock::time_point since = Clock::now()) : since_(since) {}

    void record(std::string_view user, ActivityEntry entry, Clock::time_point now = Clock::now());
    // The user's own record; an empty one for a user with no calls kept.
    json::Value toJson(std::string_view user, Clock::time_point now = Clock::now()) const;

    std::size_t users() const;
    std::size_t memoryBytes() const;

private:
    struct Place {
        std::unique_ptr<ActivityLog> log;
        Clock::time_point lastCall;
    };
    // The user's record, made when there is room; nullptr when there is none.
    Place* placeFor(std::string_view user, Clock::time_point now);

    Clock::time_point since_;
    mutable std::mutex mutex_;
    std::unordered_map<std::string, Place> users_;
};

}  // namespace melvo
