#include "static/compressed_cache.hpp"

#include <utility>

namespace melvo {

std::size_t CompressedKeyHash::operator()(const CompressedKey& key) const {
    return FileVersionHash{}(key.file) * 3 + static_cast<std::size_t>(key.coding);
}

CompressedCache::CompressedCache(std::size_t capacity) : capacity_(capacity) {}

CompressedCache::Lookup CompressedCache::lookupOrClaim(const CompressedKey& key) {
    std::lock_guard lock(mutex_);
    const auto [it, inserted] = entries_.try_emplace(key);
    if (inserted) return Lookup{Lookup::Kind::claimed, nullptr, Claim(this, key)};  // a new entry starts pending
    Entry& entry = it->second;
    if (entry.state == State::pending) return Lookup{};
    recency_.splice(recency_.begin(), recency_, entry.recent);
    if (entry.state == State::notWorthIt) return Lookup{};
    return Lookup{Lookup::Kind::hit, entry.body, Claim()};
}

std::size_t CompressedCache::bytesHeld() const {
    std::lock_guard lock(mutex_);
    return bytesHeld_;
}

std::size_t CompressedCache::entries() const {
    std::lock_guard lock(mutex_);
    return recency_.size();
}

std::shared_ptr<const std::string> CompressedCache::finish(const CompressedKey& key, std::string body) {
    std::lock_guard lock(mutex_);
    const auto it = entries_.find(key);
    if (it == entries_.end() || it->second.state != State::pending) return nullptr;  // claims are never duplicated
    if (body.size() >= key.file.identity.size) {
        keep(key, it->second, State::notWorthIt, nullptr);
        return nullptr;
    }
    auto shared = std::make_shared<const std::string>(std::move(body));
    if (shared->size() > capacity_ || capacity_ - shared->size() < entryOverhead) {
        keep(key, it->second, State::notWorthIt, nullptr);
    } else {
        keep(key, it->second, State::ready, shared);
    }
    return shared;
}

void CompressedCache::release(const CompressedKey& key) {
    std::lock_guard lock(mutex_);
    const auto it = entries_.find(key);
    if (it != entries_.end() && it->second.state == State::pending) entries_.erase(it);
}

void CompressedCache::keep(const CompressedKey& key, Entry& entry, State state,
                           std::shared_ptr<const std::string> body) {
    entry.state = state;
    entry.body = std::move(body);
    recency_.push_front(key);
    entry.recent = recency_.begin();
    bytesHeld_ += entryOverhead + (entry.body ? entry.body->size() : 0);
    evictBeyondCapacity();
}

void CompressedCache::evictBeyondCapacity() {
    while (bytesHeld_ > capacity_ && !recency_.empty()) {
        const auto it = entries_.find(recency_.back());
        bytesHeld_ -= entryOverhead + (it->second.body ? it->second.body->size() : 0);
        entries_.erase(it);
        recency_.pop_back();
    }
}

CompressedCache::Claim::Claim(Claim&& other) noexcept
    : cache_(std::exchange(other.cache_, nullptr)), key_(other.key_) {}

CompressedCache::Claim& CompressedCache::Claim::operator=(Claim&& other) noexcept {
    if (this != &other) {
        abandon();
        cache_ = std::exchange(other.cache_, nullptr);
        key_ = other.key_;
    }
    return *this;
}

CompressedCache::Claim::~Claim() { abandon(); }

std::shared_ptr<const std::string> CompressedCache::Claim::store(std::string body) {
    if (cache_ == nullptr) return nullptr;
    return std::exchange(cache_, nullptr)->finish(key_, std::move(body));
}

void CompressedCache::Claim::abandon() {
    if (cache_ != nullptr) std::exchange(cache_, nullptr)->release(key_);
}

}  // namespace melvo
