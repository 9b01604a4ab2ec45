#include "sign_in/password_check.hpp"

#include <gtest/gtest.h>

namespace melvo {
namespace {

// Made with: python3 -c "import hashlib,base64; b=lambda x: base64.b64encode(x).decode().rstrip('=');
// print('$pbkdf2-sha256$i=1000$'+b(b'saltsalt1234')+'$'+b(hashlib.pbkdf2_hmac('sha256',b'secret',b'saltsalt1234',1000)))"
constexpr std::string_view secretHash = "$pbkdf2-sha256$i=1000$c2FsdHNhbHQxMjM0$WTsiR6vQHFrFMADw8V6kd25Ya/y7KBlm9/rgowYab5M";

TEST(PasswordCheck, PlainPasswordMatchesOnlyItselfByteForByte) {
    const auto check = PasswordCheck::fromPassword("s3cret pass");
    EXPECT_FALSE(check.isHash());
    EXPECT_TRUE(check.matches("s3cret pass"));
    for (std::string_view other : {"", "s3cret", "s3cret pass ", " s3cret pass", "S3cret pass", "s3cret pass\n"})
        EXPECT_FALSE(check.matches(other)) << other;
}

TEST(PasswordCheck, HashFromAnotherToolMatchesItsPassword) {
    const auto check = PasswordCheck::fromHash(secretHash);
    ASSERT_TRUE(check.ok()) << check.error().text;
    EXPECT_TRUE(check->isHash());
    EXPECT_TRUE(check->matches("secret"));
    EXPECT_FALSE(check->matches("Secret"));
    EXPECT_FALSE(check->matches(""));
    // The same with its base64 padding written out.
    const auto padded = PasswordCheck::fromHash(std::string(secretHash) + "=");
    ASSERT_TRUE(padded.ok()) << padded.error().text;
    EXPECT_TRUE(padded->matches("secret"));
}

TEST(PasswordCheck, OwnHashRoundTrips) {
    const std::string made = passwordHash("pässwörd", "0123456789abcdef", 1000);
    EXPECT_TRUE(made.starts_with("$pbkdf2-sha256$i=1000$MDEyMzQ1Njc4OWFiY2RlZg$")) << made;
    EXPECT_EQ(passwordHash("secret", "saltsalt1234", 1000), secretHash);
    const auto check = PasswordCheck::fromHash(made);
    ASSERT_TRUE(check.ok());
    EXPECT_TRUE(check->matches("pässwörd"));
    EXPECT_FALSE(check->matches("password"));
}

TEST(PasswordCheck, UnusableHashesAreRefusedWithTheReasonButNeverTheValue) {
    const std::pair<std::string, std::string_view> cases[] = {
        {"secret", "开头"},
        {"$pbkdf2-sha512$i=1000$c2FsdHNhbHQxMjM0$WTsiR6vQHFrFMADw8V6kd25Ya/y7KBlm9/rgowYab5M", "开头"},
        {"$pbkdf2-sha256$1000$c2FsdHNhbHQxMjM0$WTsiR6vQHFrFMADw8V6kd25Ya/y7KBlm9/rgowYab5M", "开头"},
        {"$pbkdf2-sha256$i=999$c2FsdHNhbHQxMjM0$WTsiR6vQHFrFMADw8V6kd25Ya/y7KBlm9/rgowYab5M", "次数"},
        {"$pbkdf2-sha256$i=10000001$c2FsdHNhbHQxMjM0$WTsiR6vQHFrFMADw8V6kd25Ya/y7KBlm9/rgowYab5M", "次数"},
        {"$pbkdf2-sha256$i=1e4$c2FsdHNhbHQxMjM0$WTsiR6vQHFrFMADw8V6kd25Ya/y7KBlm9/rgowYab5M", "次数"},
        {"$pbkdf2-sha256$i=$c2FsdHNhbHQxMjM0$WTsiR6vQHFrFMADw8V6kd25Ya/y7KBlm9/rgowYab5M", "次数"},
        {"$pbkdf2-sha256$i=1000$c2FsdHNhbHQxMjM0", "base64"},
        {"$pbkdf2-sha256$i=1000$c2Fsd*NhbHQxMjM0$WTsiR6vQHFrFMADw8V6kd25Ya/y7KBlm9/rgowYab5M", "base64"},
        {"$pbkdf2-sha256$i=1000$$WTsiR6vQHFrFMADw8V6kd25Ya/y7KBlm9/rgowYab5M", "base64"},
        {"$pbkdf2-sha256$i=1000$c2FsdHNhbHQxMjM0$", "base64"},
        {"$pbkdf2-sha256$i=1000$c2FsdHNhbHQxMjM0$WTsiR6vQHFrFMADw8V6kd25Ya/y7KBlm9/rgowYab5M$x", "base64"},
        {"$pbkdf2-sha256$i=1000$c2FsdA$WTsiR6vQHFrFMADw8V6kd25Ya/y7KBlm9/rgowYab5M", "盐"},
        {"$pbkdf2-sha256$i=1000$c2FsdHNhbHQxMjM0$WTsiR6vQHFrFMADw", "哈希"},
    };
    for (const auto& [hash, reason] : cases) {
        const auto check = PasswordCheck::fromHash(hash);
        ASSERT_FALSE(check.ok()) << hash;
        EXPECT_NE(check.error().text.find(reason), std::string::npos) << hash << ": " << check.error().text;
        EXPECT_EQ(check.error().text.find("c2FsdHNhbHQxMjM0"), std::string::npos) << check.error().text;
    }
}

TEST(SettingsPassword, NoneOneOrTheOtherButNotBoth) {
    const auto none = settingsPassword("", "");
    ASSERT_TRUE(none.ok());
    EXPECT_FALSE(none->has_value());

    const auto plain = settingsPassword("pw", "");
    ASSERT_TRUE(plain.ok() && plain->has_value());
    EXPECT_TRUE((*plain)->matches("pw"));

    const auto hashed = settingsPassword("", secretHash);
    ASSERT_TRUE(hashed.ok() && hashed->has_value());
    EXPECT_TRUE((*hashed)->matches("secret"));

    const auto both = settingsPassword("pw", secretHash);
    ASSERT_FALSE(both.ok());
    EXPECT_NE(both.error().text.find("只能设置一个"), std::string::npos);
    EXPECT_EQ(both.error().text.find("pw"), std::string::npos);

    EXPECT_FALSE(settingsPassword("", "not a hash").ok());
}

}  // namespace
}  // namespace melvo
