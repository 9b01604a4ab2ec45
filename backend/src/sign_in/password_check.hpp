#pragma once
// The settings password as the service holds it, and the test of a typed
// password against it. The owner gives either the password itself or a
// salted PBKDF2-HMAC-SHA256 hash of it in the PHC string form
//   $pbkdf2-sha256$i=<iterations>$<salt>$<hash>
// (salt and hash in standard base64, padding optional), which is what
// README's one-line command prints. Neither form is ever written anywhere.
// Both tests take the same time whatever the typed password holds: a plain
// password is compared through SHA-256 digests of both sides, so that not
// even its length shows.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "core/result.hpp"

namespace melvo {

class PasswordCheck {
public:
    // The iterations a hash may ask for: enough that a stolen hash is slow to
    // guess at, few enough that one sign-in stays well under a second.
    static constexpr std::uint32_t minIterations = 1000;
    static constexpr std::uint32_t maxIterations = 10'000'000;

    static PasswordCheck fromPassword(std::string_view password);
    // A hash in the form above; the error names what is wrong with it, never
    // quoting the value.
    static Result<PasswordCheck> fromHash(std::string_view phc);

    // True when typed is the password. May take a good part of a second for
    // a hash: call it off the network threads.
    bool matches(std::string_view typed) const;

    // Whether matches() does the slow hash work.
    bool isHash() const { return std::holds_alternative<Pbkdf2>(form_); }

private:
    struct Digest {
        std::vector<unsigned char> sha256;
    };
    struct Pbkdf2 {
        std::uint32_t iterations = 0;
        std::vector<unsigned char> salt;
        std::vector<unsigned char> hash;
    };
    explicit PasswordCheck(std::variant<Digest, Pbkdf2> form) : form_(std::move(form)) {}

    std::variant<Digest, Pbkdf2> form_;
};

// The owner's settings password from MELVO_SETTINGS_PASSWORD and
// MELVO_SETTINGS_PASSWORD_HASH (values as read, trimmed): none when both are
// empty, an error when both are set or the hash is unusable.
Result<std::optional<PasswordCheck>> settingsPassword(std::string_view password, std::string_view hash);

// The hash of password in the form above, 32 bytes of PBKDF2-HMAC-SHA256
// (what README's command makes; the tests make theirs with it).
std::string passwordHash(std::string_view password, std::string_view salt, std::uint32_t iterations);

}  // namespace melvo
