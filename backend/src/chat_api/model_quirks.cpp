#include "chat_api/model_quirks.hpp"

#include <random>

#include "core/content_digest.hpp"

namespace melvo {

namespace {

constexpr std::size_t saltBytes = 32;

std::string randomSalt() {
    std::random_device device;
    std::string salt(saltBytes, '\0');
    for (char& c : salt) c = static_cast<char>(device() & 0xFF);
    return salt;
}

}  // namespace

ModelQuirks::Learned merged(ModelQuirks::Learned known, const ModelQuirks::Learned& more) {
    known.useMaxCompletionTokens = known.useMaxCompletionTokens || more.useMaxCompletionTokens;
    known.omitTemperature = known.omitTemperature || more.omitTemperature;
    known.largerOutputBudget = known.largerOutputBudget || more.largerOutputBudget;
    known.disableThinking = known.disableThinking || more.disableThinking;
    known.streamReply = known.streamReply || more.streamReply;
    return known;
}

ModelQuirks::Learned without(ModelQuirks::Learned known, const ModelQuirks::Learned& refused) {
    known.useMaxCompletionTokens = known.useMaxCompletionTokens && !refused.useMaxCompletionTokens;
    known.omitTemperature = known.omitTemperature && !refused.omitTemperature;
    known.largerOutputBudget = known.largerOutputBudget && !refused.largerOutputBudget;
    known.disableThinking = known.disableThinking && !refused.disableThinking;
    known.streamReply = known.streamReply && !refused.streamReply;
    return known;
}

ModelQuirks::ModelQuirks(std::size_t capacity) : capacity_(capacity), salt_(randomSalt()) {}

// The lengths come first, so that no address, model and key run together
// into another triple's entry.
std::string ModelQuirks::entryKey(std::string_view apiUrl, std::string_view model, std::string_view apiKey) const {
    ContentDigest keyDigest;
    keyDigest.add(salt_);
    keyDigest.add(apiKey);
    return std::to_string(apiUrl.size())
        .append(":")
        .append(apiUrl)
        .append(std::to_string(model.size()))
        .append(":")
        .append(model)
        .append(keyDigest.hex());
}

ModelQuirks::Learned ModelQuirks::get(std::string_view apiUrl, std::string_view model, std::string_view apiKey) {
    return get(entryKey(apiUrl, model, apiKey));
}

void ModelQuirks::remember(std::string_view apiUrl, std::string_view model, std::string_view apiKey,
                           const Learned& learned) {
    remember(entryKey(apiUrl, model, apiKey), learned);
}

void ModelQuirks::forget(std::string_view apiUrl, std::string_view model, std::string_view apiKey,
                         const Learned& refused) {
    forget(entryKey(apiUrl, model, apiKey), refused);
}

ModelQuirks::Learned ModelQuirks::get(const std::string& key) {
    std::lock_guard lock(mutex_);
    auto found = byKey_.find(key);
    if (found == byKey_.end()) return {};
    byUse_.splice(byUse_.begin(), byUse_, found->second);
    return found->second->second;
}

void ModelQuirks::remember(const std::string& key, const Learned& learned) {
    std::lock_guard lock(mutex_);
    if (capacity_ == 0) return;
    auto found = byKey_.find(key);
    if (found != byKey_.end()) {
        byUse_.splice(byUse_.begin(), byUse_, found->second);
        found->second->second = merged(found->second->second, learned);
        return;
    }
    if (learned == Learned{}) return;
    if (byUse_.size() >= capacity_) {
        byKey_.erase(byUse_.back().first);
        byUse_.pop_back();
    }
    byUse_.emplace_front(key, learned);
    byKey_.emplace(key, byUse_.begin());
}

void ModelQuirks::forget(const std::string& key, const Learned& refused) {
    std::lock_guard lock(mutex_);
    auto found = byKey_.find(key);
    if (found == byKey_.end()) return;
    found->second->second = without(found->second->second, refused);
    if (found->second->second == Learned{}) {
        byUse_.erase(found->second);
        byKey_.erase(found);
    }
}

std::size_t ModelQuirks::size() const {
    std::lock_guard lock(mutex_);
    return byUse_.size();
}

}  // namespace melvo
