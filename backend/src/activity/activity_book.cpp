#include "activity/activity_book.hpp"

#include <algorithm>

namespace melvo {

ActivityBook::Place* ActivityBook::placeFor(std::string_view user, Clock::time_point now) {
    const std::string key(user);
    if (auto it = users_.find(key); it != users_.end()) return &it->second;
    if (users_.size() >= maxUsers) {
        const auto idlest = std::min_element(users_.begin(), users_.end(), [](const auto& a, const auto& b) {
            return a.second.lastCall < b.second.lastCall;
        });
        if (now - idlest->second.lastCall < idleBeforeGivenUp) return nullptr;
        users_.erase(idlest);
    }
    auto placed = users_.emplace(key, Place{std::make_unique<ActivityLog>(since_), now});
    return &placed.first->second;
}

void ActivityBook::record(std::string_view user, ActivityEntry entry, Clock::time_point now) {
    std::lock_guard lock(mutex_);
    Place* place = placeFor(user, now);
    if (place == nullptr) return;
    place->lastCall = now;
    place->log->record(std::move(entry));
}

json::Value ActivityBook::toJson(std::string_view user, Clock::time_point now) const {
    {
        std::lock_guard lock(mutex_);
        if (auto it = users_.find(std::string(user)); it != users_.end()) return it->second.log->toJson(now);
    }
    // A user without calls: an empty record, made outside the lock.
    return ActivityLog(since_).toJson(now);
}

std::size_t ActivityBook::users() const {
    std::lock_guard lock(mutex_);
    return users_.size();
}

std::size_t ActivityBook::memoryBytes() const {
    std::lock_guard lock(mutex_);
    std::size_t bytes = sizeof(*this);
    for (const auto& [name, place] : users_) bytes += sizeof(place) + name.capacity() + place.log->memoryBytes();
    return bytes;
}

}  // namespace melvo
