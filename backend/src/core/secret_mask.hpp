#pragma once
// Every trace of a secret (an API key) taken out of text that a person or a
// log will read: upstreams echo the key they refused, list it among their
// model ids, or pass it on in other spellings.
//
// What counts as a trace, matched without regard to ASCII letter case:
//   - every run of at least 8 characters of the secret (all of it when it is
//     shorter), so that a part of the key is masked as well as the whole;
//   - the same in the secret's base64 form (standard and URL-safe alphabet,
//     at any alignment, so that "Basic " + base64("user:" + key) counts);
//   - the same once JSON escapes ("\/", "\uXXXX") and percent-encoding
//     ("%2F") are undone;
//   - with control characters and line breaks between its characters, which
//     is how a key split over two lines reads.
// Each stretch of traces becomes one "***". A secret shorter than 4
// characters is left alone: masking it would mangle ordinary words.
#include <cstddef>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

namespace melvo {

inline constexpr std::size_t minMaskedRun = 8;
inline constexpr std::size_t minMaskedSecret = 4;
inline constexpr std::string_view secretMark = "***";

// The spellings of one secret, worked out once for many texts (a model list).
class SecretMask {
public:
    explicit SecretMask(std::string_view secret);

    std::string apply(std::string_view text) const;

private:
    struct Needle {
        std::size_t run = 0;  // window length: minMaskedRun, or the whole needle when shorter
        std::unordered_set<std::string> windows;
    };
    std::vector<Needle> needles_;
};

inline std::string maskSecret(std::string_view text, std::string_view secret) {
    return SecretMask(secret).apply(text);
}

}  // namespace melvo
