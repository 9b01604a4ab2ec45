#pragma once
// MD5 as RFC 1321 gives it, for the one place a peer's protocol asks for it
// (the music server's sign-in token). Not for anything that must resist an
// attacker. Kept here rather than taken from a crypto library: linking one
// for this alone added more to every start and to idle memory than the rest
// of the program's libraries.
#include <string>
#include <string_view>

namespace melvo {

// Lower-case hex MD5 of the bytes.
std::string md5Hex(std::string_view bytes);

}  // namespace melvo
