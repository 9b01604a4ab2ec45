#pragma once
// A 128-bit digest of bytes, fed in pieces, for telling versions of a file
// apart (entity tags). Two 64-bit FNV-1a runs from different starts: far
// beyond what the edits of one file could collide in; not a defence against
// someone crafting collisions.
#include <cstdint>
#include <string>
#include <string_view>

namespace melvo {

class ContentDigest {
public:
    void add(std::string_view bytes);
    // 32 lower-case hexadecimal digits.
    std::string hex() const;

private:
    std::uint64_t first_ = 0xcbf29ce484222325ULL;
    std::uint64_t second_ = 0x84222325cbf29ce4ULL;
};

}  // namespace melvo
