#include "core/content_digest.hpp"

#include <cstdio>

namespace melvo {

namespace {

constexpr std::uint64_t fnvPrime = 0x100000001b3ULL;

void appendHex(std::string& out, std::uint64_t n) {
    char digits[17];
    std::snprintf(digits, sizeof digits, "%016llx", static_cast<unsigned long long>(n));
    out.append(digits, 16);
}

}  // namespace

void ContentDigest::add(std::string_view bytes) {
    std::uint64_t a = first_;
    std::uint64_t b = second_;
    for (const char c : bytes) {
        const auto byte = static_cast<unsigned char>(c);
        a = (a ^ byte) * fnvPrime;
        b = (b ^ byte) * fnvPrime;
    }
    first_ = a;
    second_ = b;
}

std::string ContentDigest::hex() const {
    std::string out;
    out.reserve(32);
    appendHex(out, first_);
    appendHex(out, second_);
    return out;
}

}  // namespace melvo
