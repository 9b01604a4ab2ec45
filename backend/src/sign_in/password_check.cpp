#include "sign_in/password_check.hpp"

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/sha.h>

#include <charconv>

#include "core/format.hpp"

namespace melvo {

namespace {

constexpr std::string_view msgBothPasswords =
    "MELVO_SETTINGS_PASSWORD 和 MELVO_SETTINGS_PASSWORD_HASH 只能设置一个";
constexpr std::string_view msgBadHash =
    "MELVO_SETTINGS_PASSWORD_HASH 格式不对（%s），需要 $pbkdf2-sha256$i=<次数>$<盐>$<哈希>，生成方法见 README";
constexpr std::string_view msgNotPbkdf2 = "不是以 $pbkdf2-sha256$i= 开头";
constexpr std::string_view msgBadIterations = "次数需要是 1000 到 10000000 之间的整数";
constexpr std::string_view msgBadBase64 = "盐和哈希需要是 base64";
constexpr std::string_view msgShortSalt = "盐至少要 8 字节";
constexpr std::string_view msgBadHashLength = "哈希需要 16 到 64 字节";

constexpr std::string_view phcPrefix = "$pbkdf2-sha256$i=";
constexpr std::size_t minSaltBytes = 8;
constexpr std::size_t minHashBytes = 16;
constexpr std::size_t maxHashBytes = 64;

// Standard base64, with or without its padding; nothing on a character outside it.
std::optional<std::vector<unsigned char>> decodeBase64(std::string_view text) {
    while (text.ends_with('=')) text.remove_suffix(1);
    if (text.empty() || text.size() % 4 == 1) return std::nullopt;
    std::string padded(text);
    padded.append((4 - padded.size() % 4) % 4, '=');
    std::vector<unsigned char> out(padded.size() / 4 * 3);
    const int n = EVP_DecodeBlock(out.data(), reinterpret_cast<const unsigned char*>(padded.data()),
                                  static_cast<int>(padded.size()));
    if (n < 0) return std::nullopt;
    // EVP_DecodeBlock counts the bytes the padding stands for.
    out.resize(static_cast<std::size_t>(n) - (padded.size() - text.size()));
    return out;
}

std::string encodeBase64(const std::vector<unsigned char>& bytes) {
    std::string out(4 * ((bytes.size() + 2) / 3) + 1, '\0');
    const int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()), bytes.data(),
                                  static_cast<int>(bytes.size()));
    out.resize(static_cast<std::size_t>(n));
    while (out.ends_with('=')) out.pop_back();
    return out;
}

std::vector<unsigned char> sha256(std::string_view text) {
    std::vector<unsigned char> out(SHA256_DIGEST_LENGTH);
    SHA256(reinterpret_cast<const unsigned char*>(text.data()), text.size(), out.data());
    return out;
}

std::vector<unsigned char> pbkdf2Sha256(std::string_view password, const std::vector<unsigned char>& salt,
                                        std::uint32_t iterations, std::size_t length) {
    std::vector<unsigned char> out(length);
    PKCS5_PBKDF2_HMAC(password.data(), static_cast<int>(password.size()), salt.data(), static_cast<int>(salt.size()),
                      static_cast<int>(iterations), EVP_sha256(), static_cast<int>(out.size()), out.data());
    return out;
}

bool sameBytes(const std::vector<unsigned char>& a, const std::vector<unsigned char>& b) {
    return a.size() == b.size() && CRYPTO_memcmp(a.data(), b.data(), a.size()) == 0;
}

Error badHash(std::string_view reason) { return Error{formatText(msgBadHash, {reason})}; }

}  // namespace

PasswordCheck PasswordCheck::fromPassword(std::string_view password) { return PasswordCheck(Digest{sha256(password)}); }

Result<PasswordCheck> PasswordCheck::fromHash(std::string_view phc) {
    if (!phc.starts_with(phcPrefix)) return badHash(msgNotPbkdf2);
    phc.remove_prefix(phcPrefix.size());
    const auto afterCount = phc.find('$');
    if (afterCount == std::string_view::npos) return badHash(msgNotPbkdf2);
    Pbkdf2 form;
    const auto count = phc.substr(0, afterCount);
    const auto [end, ec] = std::from_chars(count.data(), count.data() + count.size(), form.iterations);
    if (ec != std::errc() || end != count.data() + count.size() || form.iterations < minIterations ||
        form.iterations > maxIterations)
        return badHash(msgBadIterations);
    phc.remove_prefix(afterCount + 1);
    const auto afterSalt = phc.find('$');
    if (afterSalt == std::string_view::npos) return badHash(msgBadBase64);
    auto salt = decodeBase64(phc.substr(0, afterSalt));
    auto hash = decodeBase64(phc.substr(afterSalt + 1));
    if (!salt || !hash) return badHash(msgBadBase64);
    if (salt->size() < minSaltBytes) return badHash(msgShortSalt);
    if (hash->size() < minHashBytes || hash->size() > maxHashBytes) return badHash(msgBadHashLength);
    form.salt = std::move(*salt);
    form.hash = std::move(*hash);
    return PasswordCheck(std::move(form));
}

bool PasswordCheck::matches(std::string_view typed) const {
    if (const auto* digest = std::get_if<Digest>(&form_)) return sameBytes(sha256(typed), digest->sha256);
    const auto& form = std::get<Pbkdf2>(form_);
    return sameBytes(pbkdf2Sha256(typed, form.salt, form.iterations, form.hash.size()), form.hash);
}

Result<std::optional<PasswordCheck>> settingsPassword(std::string_view password, std::string_view hash) {
    if (!password.empty() && !hash.empty()) return Error{std::string(msgBothPasswords)};
    if (!password.empty()) return std::optional(PasswordCheck::fromPassword(password));
    if (hash.empty()) return std::optional<PasswordCheck>();
    auto check = PasswordCheck::fromHash(hash);
    if (!check) return std::move(check).error();
    return std::optional(std::move(*check));
}

std::string passwordHash(std::string_view password, std::string_view salt, std::uint32_t iterations) {
    const std::vector<unsigned char> saltBytes(salt.begin(), salt.end());
    return std::string(phcPrefix) + std::to_string(iterations) + "$" + encodeBase64(saltBytes) + "$" +
           encodeBase64(pbkdf2Sha256(password, saltBytes, iterations, 32));
}

}  // namespace melvo
