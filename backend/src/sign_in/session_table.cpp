#include "sign_in/session_table.hpp"

#include <openssl/rand.h>
#include <openssl/sha.h>

#include <algorithm>
#include <array>

#include "core/text.hpp"

namespace melvo {

namespace {

constexpr std::size_t idBytes = 32;

std::string digestOf(std::string_view id) {
    std::array<unsigned char, SHA256_DIGEST_LENGTH> d{};
    SHA256(reinterpret_cast<const unsigned char*>(id.data()), id.size(), d.data());
    return std::string(reinterpret_cast<const char*>(d.data()), d.size());
}

}  // namespace

std::optional<std::string> SessionTable::open(Clock::time_point now) {
    std::array<unsigned char, idBytes> raw{};
    if (RAND_bytes(raw.data(), static_cast<int>(raw.size())) != 1) return std::nullopt;
    std::string id = hexDigits(raw.data(), raw.size());
    std::lock_guard lock(mu_);
    std::erase_if(endsAt_, [now](const auto& entry) { return entry.second <= now; });
    if (endsAt_.size() >= maxSessions) {
        endsAt_.erase(std::min_element(endsAt_.begin(), endsAt_.end(),
                                       [](const auto& a, const auto& b) { return a.second < b.second; }));
    }
    endsAt_.emplace(digestOf(id), now + lifetime);
    return id;
}

bool SessionTable::isOpen(std::string_view id, Clock::time_point now) const {
    if (id.size() != 2 * idBytes) return false;
    const std::string key = digestOf(id);
    std::lock_guard lock(mu_);
    const auto it = endsAt_.find(key);
    return it != endsAt_.end() && now < it->second;
}

void SessionTable::close(std::string_view id) {
    const std::string key = digestOf(id);
    std::lock_guard lock(mu_);
    endsAt_.erase(key);
}

std::size_t SessionTable::size() const {
    std::lock_guard lock(mu_);
    return endsAt_.size();
}

}  // namespace melvo
