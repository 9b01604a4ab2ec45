#pragma once
// A digest of bytes, fed in pieces: the first 128 bits of their SHA-256, for
// telling versions of a file apart (entity tags) and for fingerprints that
// must not give back what they were made of (a key's, salted). From
// libcrypto, which the process loads anyway with libcurl's TLS.
#include <memory>
#include <string>
#include <string_view>

struct evp_md_ctx_st;

namespace melvo {

class ContentDigest {
public:
    ContentDigest();
    ~ContentDigest();
    ContentDigest(const ContentDigest&) = delete;
    ContentDigest& operator=(const ContentDigest&) = delete;

    void add(std::string_view bytes);
    // 32 lower-case hexadecimal digits of the bytes added so far.
    std::string hex() const;

private:
    struct Free {
        void operator()(evp_md_ctx_st* ctx) const;
    };
    std::unique_ptr<evp_md_ctx_st, Free> ctx_;
};

}  // namespace melvo
