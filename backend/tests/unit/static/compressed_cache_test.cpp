#include "static/compressed_cache.hpp"

#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <string>
#include <thread>
#include <vector>

namespace melvo {
namespace {

using Kind = CompressedCache::Lookup::Kind;
constexpr std::size_t fileSize = 10'000;
constexpr std::size_t bodySize = 1'000;

CompressedKey keyFor(std::uint64_t inode, ContentCoding coding = ContentCoding::brotli) {
    return CompressedKey{FileVersion{FileIdentity{1, inode, fileSize, 1'700'000'000'000'000'000}, 1'700'000'000'000'000'000}, coding};
}

std::string bodyFor(std::uint64_t inode, std::size_t size = bodySize) {
    return std::string(size, static_cast<char>('a' + inode % 26));
}

// Claims the key and stores its body; false when the key could not be claimed.
bool fill(CompressedCache& cache, const CompressedKey& key, std::string body) {
    CompressedCache::Lookup found = cache.lookupOrClaim(key);
    if (found.kind != Kind::claimed) return false;
    found.claim.store(std::move(body));
    return true;
}

Kind kindOf(CompressedCache& cache, const CompressedKey& key) { return cache.lookupOrClaim(key).kind; }

TEST(CompressedCache, OneClaimThenHits) {
    CompressedCache cache;
    const CompressedKey key = keyFor(7);
    CompressedCache::Lookup first = cache.lookupOrClaim(key);
    ASSERT_EQ(first.kind, Kind::claimed);
    EXPECT_TRUE(first.claim);

    // While the first caller compresses, others are told to send the file as it is.
    EXPECT_EQ(kindOf(cache, key), Kind::identity);
    EXPECT_EQ(kindOf(cache, key), Kind::identity);

    const auto stored = first.claim.store(bodyFor(7));
    ASSERT_NE(stored, nullptr);
    EXPECT_EQ(*stored, bodyFor(7));
    EXPECT_FALSE(first.claim);

    const CompressedCache::Lookup hit = cache.lookupOrClaim(key);
    ASSERT_EQ(hit.kind, Kind::hit);
    EXPECT_EQ(*hit.body, bodyFor(7));
    EXPECT_EQ(cache.entries(), 1u);
    EXPECT_EQ(cache.bytesHeld(), bodySize + CompressedCache::entryOverhead);
}

TEST(CompressedCache, AClaimLeftUnfinishedLetsTheNextCallerTry) {
    CompressedCache cache;
    const CompressedKey key = keyFor(7);
    {
        CompressedCache::Lookup found = cache.lookupOrClaim(key);
        ASSERT_EQ(found.kind, Kind::claimed);
        found.claim.abandon();
    }
    {
        CompressedCache::Lookup found = cache.lookupOrClaim(key);
        ASSERT_EQ(found.kind, Kind::claimed);
        // Dropped without a word, as when the request goes away mid-way.
    }
    CompressedCache::Lookup found = cache.lookupOrClaim(key);
    ASSERT_EQ(found.kind, Kind::claimed);

    // Moving a claim (into the task that compresses) keeps the key claimed.
    CompressedCache::Claim moved = std::move(found.claim);
    { CompressedCache::Claim gone = std::move(found.claim); }
    EXPECT_EQ(kindOf(cache, key), Kind::identity);
    ASSERT_NE(moved.store(bodyFor(7)), nullptr);
    EXPECT_EQ(kindOf(cache, key), Kind::hit);
    EXPECT_EQ(cache.entries(), 1u);
}

TEST(CompressedCache, ABodyThatDoesNotShrinkTheFileIsRemembered) {
    for (std::size_t size : {fileSize, fileSize + 1, fileSize * 2}) {
        CompressedCache cache;
        const CompressedKey key = keyFor(7);
        CompressedCache::Lookup found = cache.lookupOrClaim(key);
        ASSERT_EQ(found.kind, Kind::claimed);
        EXPECT_EQ(found.claim.store(bodyFor(7, size)), nullptr) << size;
        // Not claimed again: the file is not compressed a second time.
        EXPECT_EQ(kindOf(cache, key), Kind::identity) << size;
        EXPECT_EQ(kindOf(cache, key), Kind::identity) << size;
        EXPECT_EQ(cache.bytesHeld(), CompressedCache::entryOverhead) << size;
    }
    CompressedCache cache;
    EXPECT_TRUE(fill(cache, keyFor(7), bodyFor(7, fileSize - 1)));
    EXPECT_EQ(kindOf(cache, keyFor(7)), Kind::hit);
}

TEST(CompressedCache, EachVersionAndCodingIsItsOwnEntry) {
    CompressedCache cache;
    const CompressedKey key = keyFor(7);
    ASSERT_TRUE(fill(cache, key, bodyFor(7)));

    struct Case {
        std::string change;
        CompressedKey key;
    };
    std::vector<Case> cases;
    auto changed = [&](std::string change, auto edit) {
        CompressedKey k = key;
        edit(k);
        cases.push_back({std::move(change), k});
    };
    changed("modified a nanosecond later", [](CompressedKey& k) { k.file.identity.modNanos += 1; });
    changed("modified earlier", [](CompressedKey& k) { k.file.identity.modNanos -= 1'000'000'000; });
    changed("grown", [](CompressedKey& k) { k.file.identity.size += 1; });
    changed("replaced by a rename", [](CompressedKey& k) { k.file.identity.inode += 1; });
    changed("on another device", [](CompressedKey& k) { k.file.identity.device += 1; });
    changed("written again, times set back", [](CompressedKey& k) { k.file.changeNanos += 1; });
    changed("in the other coding", [](CompressedKey& k) { k.coding = ContentCoding::gzip; });
    for (const Case& c : cases) {
        EXPECT_EQ(kindOf(cache, c.key), Kind::claimed) << c.change;
    }
    const CompressedCache::Lookup original = cache.lookupOrClaim(key);
    ASSERT_EQ(original.kind, Kind::hit);
    EXPECT_EQ(*original.body, bodyFor(7));
}

TEST(CompressedCache, EvictsTheLeastRecentlyUsed) {
    constexpr std::size_t entryCost = bodySize + CompressedCache::entryOverhead;
    CompressedCache cache(3 * entryCost);
    for (std::uint64_t inode : {1, 2, 3}) ASSERT_TRUE(fill(cache, keyFor(inode), bodyFor(inode)));
    EXPECT_EQ(cache.bytesHeld(), 3 * entryCost);

    const CompressedCache::Lookup kept = cache.lookupOrClaim(keyFor(1));  // 2 is now the oldest
    ASSERT_EQ(kept.kind, Kind::hit);
    ASSERT_TRUE(fill(cache, keyFor(4), bodyFor(4)));

    EXPECT_EQ(cache.entries(), 3u);
    EXPECT_EQ(cache.bytesHeld(), 3 * entryCost);
    for (std::uint64_t inode : {1, 3, 4}) EXPECT_EQ(kindOf(cache, keyFor(inode)), Kind::hit) << inode;
    EXPECT_EQ(kindOf(cache, keyFor(2)), Kind::claimed);

    // A larger body pushes out as many as it needs; a body already handed out stays whole.
    ASSERT_TRUE(fill(cache, keyFor(5), bodyFor(5, 2 * bodySize)));
    EXPECT_LE(cache.bytesHeld(), 3 * entryCost);
    EXPECT_EQ(kindOf(cache, keyFor(5)), Kind::hit);
    EXPECT_EQ(kindOf(cache, keyFor(1)), Kind::claimed);
    EXPECT_EQ(kindOf(cache, keyFor(3)), Kind::claimed);
    EXPECT_EQ(*kept.body, bodyFor(1));
}

TEST(CompressedCache, RememberedRefusalsCountAgainstTheBudget) {
    constexpr std::size_t capacity = 10 * CompressedCache::entryOverhead;
    CompressedCache cache(capacity);
    for (std::uint64_t inode = 0; inode < 100; ++inode) {
        ASSERT_TRUE(fill(cache, keyFor(inode), bodyFor(inode, fileSize)));
    }
    EXPECT_EQ(cache.entries(), 10u);
    EXPECT_EQ(cache.bytesHeld(), capacity);
    EXPECT_EQ(kindOf(cache, keyFor(99)), Kind::identity);
    EXPECT_EQ(kindOf(cache, keyFor(0)), Kind::claimed);
}

TEST(CompressedCache, ABodyLargerThanTheCacheIsSentButNotKept) {
    CompressedCache cache(4 * bodySize);
    ASSERT_TRUE(fill(cache, keyFor(1), bodyFor(1)));
    CompressedCache::Lookup found = cache.lookupOrClaim(keyFor(2));
    ASSERT_EQ(found.kind, Kind::claimed);
    const auto stored = found.claim.store(bodyFor(2, 5 * bodySize));
    ASSERT_NE(stored, nullptr);
    EXPECT_EQ(stored->size(), 5 * bodySize);
    // Not compressed again on the next request, and nothing held was pushed out for it.
    EXPECT_EQ(kindOf(cache, keyFor(2)), Kind::identity);
    EXPECT_EQ(kindOf(cache, keyFor(1)), Kind::hit);
    EXPECT_EQ(cache.bytesHeld(), bodySize + 2 * CompressedCache::entryOverhead);
}

TEST(CompressedCache, ConcurrentCallersCompressEachKeyOnce) {
    // Few keys, a cache that holds only some of them, and many threads: keys
    // are claimed, filled, hit and evicted over and over. At no time may two
    // callers hold a claim on the same key, and every hit must carry the body
    // stored for its own key.
    constexpr std::uint64_t keyCount = 8;
    constexpr int threadCount = 8;
    constexpr int rounds = 20'000;
    CompressedCache cache(3 * (bodySize + CompressedCache::entryOverhead));
    std::array<std::atomic<int>, keyCount> compressing{};
    std::atomic<int> overlaps{0};
    std::atomic<int> wrongBodies{0};
    std::atomic<int> claims{0};

    std::vector<std::thread> threads;
    for (int t = 0; t < threadCount; ++t) {
        threads.emplace_back([&, t] {
            for (int i = 0; i < rounds; ++i) {
                const std::uint64_t inode = static_cast<std::uint64_t>(i * 7 + t) % keyCount;
                CompressedCache::Lookup found = cache.lookupOrClaim(keyFor(inode));
                if (found.kind == Kind::hit && *found.body != bodyFor(inode)) ++wrongBodies;
                if (found.kind != Kind::claimed) continue;
                ++claims;
                if (compressing[inode].fetch_add(1) != 0) ++overlaps;
                std::this_thread::yield();
                compressing[inode].fetch_sub(1);
                if (i % 5 == 0) continue;  // the claim lapses
                found.claim.store(bodyFor(inode));
            }
        });
    }
    for (std::thread& t : threads) t.join();
    EXPECT_EQ(overlaps.load(), 0);
    EXPECT_EQ(wrongBodies.load(), 0);
    EXPECT_GT(claims.load(), static_cast<int>(keyCount));  // eviction made keys come back
    EXPECT_LE(cache.bytesHeld(), 3 * (bodySize + CompressedCache::entryOverhead));
    EXPECT_LE(cache.entries(), 3u);
}

TEST(FileVersion, TakesBothTimesToTheNanosecond) {
    struct stat st {};
    st.st_dev = 3;
    st.st_ino = 42;
    st.st_size = 5000;
    st.st_mtim.tv_sec = 1'700'000'000;
    st.st_mtim.tv_nsec = 123'456'789;
    st.st_ctim.tv_sec = 1'700'000'100;
    st.st_ctim.tv_nsec = 5;
    EXPECT_EQ(fileIdentity(st), (FileIdentity{3, 42, 5000, 1'700'000'000'123'456'789}));
    EXPECT_EQ(fileVersion(st), (FileVersion{FileIdentity{3, 42, 5000, 1'700'000'000'123'456'789}, 1'700'000'100'000'000'005}));
}

}  // namespace
}  // namespace melvo
