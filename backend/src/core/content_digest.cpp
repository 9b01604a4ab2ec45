#include "core/content_digest.hpp"

#include <openssl/evp.h>

#include <algorithm>
#include <new>

#include "core/text.hpp"

namespace melvo {

// libcrypto fails these calls only when it cannot allocate.
ContentDigest::ContentDigest() : ctx_(EVP_MD_CTX_new()) {
    if (!ctx_ || EVP_DigestInit_ex(ctx_.get(), EVP_sha256(), nullptr) != 1) throw std::bad_alloc();
}

ContentDigest::~ContentDigest() = default;

void ContentDigest::Free::operator()(evp_md_ctx_st* ctx) const { EVP_MD_CTX_free(ctx); }

void ContentDigest::add(std::string_view bytes) {
    if (!bytes.empty() && EVP_DigestUpdate(ctx_.get(), bytes.data(), bytes.size()) != 1) throw std::bad_alloc();
}

std::string ContentDigest::hex() const {
    // A copy is finished, so that more bytes may still be added.
    std::unique_ptr<evp_md_ctx_st, Free> done(EVP_MD_CTX_new());
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    if (!done || EVP_MD_CTX_copy_ex(done.get(), ctx_.get()) != 1 ||
        EVP_DigestFinal_ex(done.get(), digest, &length) != 1)
        throw std::bad_alloc();
    return hexDigits(digest, std::min(16u, length));
}

}  // namespace melvo
