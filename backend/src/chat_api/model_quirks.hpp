#pragma once
// A small memory of how each model wants to be asked, shared by the model
// calls of every loop.
#include <cstddef>
#include <list>
#include <mutex>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>

namespace melvo {

// What the service has learned about how a model wants to be asked, per API
// address and model. Thread-safe; holds at most `capacity` models (256 unless
// told), the least recently used going first when a new one comes.
class ModelQuirks {
public:
    struct Learned {
        bool useMaxCompletionTokens = false;  // the model refused "max_tokens"
        bool omitTemperature = false;         // the model refused "temperature"
        bool largerOutputBudget = false;      // reasoning used up the usual budget
        bool disableThinking = false;         // the model wants "enable_thinking": false
        bool operator==(const Learned&) const = default;
    };

    static constexpr std::size_t defaultCapacity = 256;

    explicit ModelQuirks(std::size_t capacity = defaultCapacity) : capacity_(capacity) {}

    // What is known (nothing for a model not seen); counts as a use.
    Learned get(std::string_view apiUrl, std::string_view model);
    // Adds to what is known: a quirk once learned stays while the model does.
    void remember(std::string_view apiUrl, std::string_view model, const Learned& learned);
    std::size_t size() const;

private:
    using Entry = std::pair<std::string, Learned>;

    mutable std::mutex mutex_;
    std::size_t capacity_;
    std::list<Entry> byUse_;  // most recently used first
    std::unordered_map<std::string, std::list<Entry>::iterator> byKey_;
};

}  // namespace melvo
