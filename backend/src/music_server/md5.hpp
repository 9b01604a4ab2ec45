#pragma once
// MD5, for the one place a peer's protocol asks for it (the music server's
// sign-in token). Not for anything that must resist an attacker. Taken from
// OpenSSL's libcrypto, which the process loads anyway (libcurl's TLS).
#include <string>
#include <string_view>

namespace melvo {

// Lower-case hex MD5 of the bytes.
std::string md5Hex(std::string_view bytes);

}  // namespace melvo
