#pragma once
// Compressed bodies of static files kept in memory, so that each version of a
// file is compressed once per coding. Thread-safe; no I/O and no compression
// happen here: the caller compresses and hands the result in.
//
//   auto found = cache.lookupOrClaim(key);
//   hit      -> send *found.body
//   claimed  -> compress (on a blocking thread), then found.claim.store(body)
//               and send what it returns; send the file as it is when that
//               is null or compressing failed (the claim then lapses)
//   identity -> send the file as it is
//
// Single flight: while one caller compresses a key, every other caller of
// that key gets `identity` at once rather than waiting. The file unchanged is
// always a correct reply, and a network thread never parks behind a
// compression that may take tens of milliseconds.
#include <sys/stat.h>

#include <cstddef>
#include <cstdint>
#include <list>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>

#include "core/file_io.hpp"
#include "static/content_coding.hpp"

namespace melvo {

struct CompressedKey {
    FileVersion file;
    ContentCoding coding = ContentCoding::identity;
    bool operator==(const CompressedKey&) const = default;
};

struct CompressedKeyHash {
    std::size_t operator()(const CompressedKey& key) const;
};

class CompressedCache {
public:
    static constexpr std::size_t defaultCapacity = std::size_t{64} << 20;
    // What each entry is charged beyond its body: the bookkeeping of the maps
    // and lists, rounded up. It keeps remembered refusals bounded too.
    static constexpr std::size_t entryOverhead = 256;

    class Claim;
    struct Lookup;

    // `capacity` bounds the bytes held: bodies plus entryOverhead per entry.
    explicit CompressedCache(std::size_t capacity = defaultCapacity);
    CompressedCache(const CompressedCache&) = delete;
    CompressedCache& operator=(const CompressedCache&) = delete;

    // A hit, the right to compress this key (a claim), or identity: the key is
    // being compressed by another caller, or is remembered as not worth it.
    Lookup lookupOrClaim(const CompressedKey& key);

    std::size_t bytesHeld() const;
    std::size_t entries() const;  // held bodies and remembered refusals; claims in progress are not counted

private:
    enum class State { pending, ready, notWorthIt };
    using Recency = std::list<CompressedKey>;  // most recently used first
    struct Entry {
        State state = State::pending;
        std::shared_ptr<const std::string> body;
        Recency::iterator recent;
    };

    std::shared_ptr<const std::string> finish(const CompressedKey& key, std::string body);
    void release(const CompressedKey& key);
    // The two below expect mutex_ held.
    void keep(const CompressedKey& key, Entry& entry, State state, std::shared_ptr<const std::string> body);
    void evictBeyondCapacity();

    const std::size_t capacity_;
    mutable std::mutex mutex_;
    std::unordered_map<CompressedKey, Entry, CompressedKeyHash> entries_;
    Recency recency_;
    std::size_t bytesHeld_ = 0;
};

// The right to fill one key. Storing a body ends it; dropping it unused
// (compression failed, the request went away) lets the next caller try. The
// cache must outlive its claims.
class CompressedCache::Claim {
public:
    Claim() = default;
    Claim(Claim&& other) noexcept;
    Claim& operator=(Claim&& other) noexcept;
    ~Claim();

    explicit operator bool() const { return cache_ != nullptr; }

    // Keeps the compressed body and returns it for sending. A body not
    // smaller than the file is not worth it: the key is remembered as such,
    // later lookups get identity, and store returns null (send the file as it
    // is). A body larger than the whole cache is returned for this reply but
    // not kept, and its key is remembered the same way, so that a huge file is
    // not compressed again on every request.
    std::shared_ptr<const std::string> store(std::string body);

    // Gives the key up without a result; the next lookup may claim it again.
    void abandon();

private:
    friend class CompressedCache;
    Claim(CompressedCache* cache, const CompressedKey& key) : cache_(cache), key_(key) {}

    CompressedCache* cache_ = nullptr;
    CompressedKey key_;
};

struct CompressedCache::Lookup {
    enum class Kind { hit, claimed, identity };
    Kind kind = Kind::identity;
    std::shared_ptr<const std::string> body;  // for hit; stays valid after eviction
    Claim claim;                              // for claimed
};

}  // namespace melvo
