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
// address, model and key: what one key's calls taught (another platform
// user's check against the owner's address, say) changes only the calls made
// with that key. The key is never kept, only a fingerprint of it: a digest
// salted with bytes drawn when the memory is made, so it matches no other
// process's and tells nothing of the key. Thread-safe; holds at most
// `capacity` entries (256 unless told), the least recently used going first
// when a new one comes.
class ModelQuirks {
public:
    struct Learned {
        bool useMaxCompletionTokens = false;  // the model refused "max_tokens"
        bool omitTemperature = false;         // the model refused "temperature"
        bool largerOutputBudget = false;      // reasoning used up the usual budget
        bool disableThinking = false;         // the model wants "enable_thinking": false
        bool streamReply = false;             // the model answers only with "stream": true
        bool operator==(const Learned&) const = default;
    };

    static constexpr std::size_t defaultCapacity = 256;

    explicit ModelQuirks(std::size_t capacity = defaultCapacity);

    // What is known (nothing for a model not seen with this key); counts as a use.
    Learned get(std::string_view apiUrl, std::string_view model, std::string_view apiKey);
    // Adds to what is known: a quirk once learned stays until a reply refuses it.
    void remember(std::string_view apiUrl, std::string_view model, std::string_view apiKey, const Learned& learned);
    // Takes back each quirk set in `refused`: the upstream now refuses what it
    // once wanted.
    void forget(std::string_view apiUrl, std::string_view model, std::string_view apiKey, const Learned& refused);
    std::size_t size() const;

    // The name of an address, model and key's entry (the key only as its
    // salted fingerprint), for a caller that makes it once and keeps it with
    // its settings; the three calls below take it in place of the three.
    std::string entryKey(std::string_view apiUrl, std::string_view model, std::string_view apiKey) const;
    Learned get(const std::string& entryKey);
    void remember(const std::string& entryKey, const Learned& learned);
    void forget(const std::string& entryKey, const Learned& refused);

private:
    using Entry = std::pair<std::string, Learned>;

    mutable std::mutex mutex_;
    std::size_t capacity_;
    std::string salt_;
    std::list<Entry> byUse_;  // most recently used first
    std::unordered_map<std::string, std::list<Entry>::iterator> byKey_;
};

// What is known with `more` learned too, and with `refused` dropped.
ModelQuirks::Learned merged(ModelQuirks::Learned known, const ModelQuirks::Learned& more);
ModelQuirks::Learned without(ModelQuirks::Learned known, const ModelQuirks::Learned& refused);

}  // namespace melvo
