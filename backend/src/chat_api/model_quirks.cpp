#include "chat_api/model_quirks.hpp"

namespace melvo {

namespace {

// The address's length comes first, so that no address and model run
// together into another pair's key.
std::string quirksKey(std::string_view apiUrl, std::string_view model) {
    return std::to_string(apiUrl.size()).append(":").append(apiUrl).append(model);
}

}  // namespace

ModelQuirks::Learned ModelQuirks::get(std::string_view apiUrl, std::string_view model) {
    const std::string key = quirksKey(apiUrl, model);
    std::lock_guard lock(mutex_);
    auto found = byKey_.find(key);
    if (found == byKey_.end()) return {};
    byUse_.splice(byUse_.begin(), byUse_, found->second);
    return found->second->second;
}

void ModelQuirks::remember(std::string_view apiUrl, std::string_view model, const Learned& learned) {
    std::string key = quirksKey(apiUrl, model);
    std::lock_guard lock(mutex_);
    if (capacity_ == 0) return;
    auto found = byKey_.find(key);
    if (found != byKey_.end()) {
        byUse_.splice(byUse_.begin(), byUse_, found->second);
        Learned& known = found->second->second;
        known.useMaxCompletionTokens = known.useMaxCompletionTokens || learned.useMaxCompletionTokens;
        known.omitTemperature = known.omitTemperature || learned.omitTemperature;
        known.largerOutputBudget = known.largerOutputBudget || learned.largerOutputBudget;
        known.disableThinking = known.disableThinking || learned.disableThinking;
        return;
    }
    if (learned == Learned{}) return;
    if (byUse_.size() >= capacity_) {
        byKey_.erase(byUse_.back().first);
        byUse_.pop_back();
    }
    byUse_.emplace_front(key, learned);
    byKey_.emplace(std::move(key), byUse_.begin());
}

std::size_t ModelQuirks::size() const {
    std::lock_guard lock(mutex_);
    return byUse_.size();
}

}  // namespace melvo
