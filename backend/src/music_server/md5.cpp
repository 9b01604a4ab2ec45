#include "music_server/md5.hpp"

#include <openssl/evp.h>

#include <stdexcept>

#include "core/text.hpp"

namespace melvo {

std::string md5Hex(std::string_view bytes) {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    // Fails only when the library cannot allocate.
    if (EVP_Digest(bytes.data(), bytes.size(), digest, &length, EVP_md5(), nullptr) != 1)
        throw std::runtime_error("MD5 digest failed");
    return hexDigits(digest, length);
}

}  // namespace melvo
