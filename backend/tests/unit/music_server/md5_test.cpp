#include "music_server/md5.hpp"

#include <gtest/gtest.h>

#include <string>

namespace melvo {
namespace {

TEST(Md5, KnownDigests) {
    struct Case {
        std::string input;
        const char* digest;
    };
    const Case cases[] = {
        // RFC 1321, A.5.
        {"", "d41d8cd98f00b204e9800998ecf8427e"},
        {"a", "0cc175b9c0f1b6a831c399e269772661"},
        {"abc", "900150983cd24fb0d6963f7d28e17f72"},
        {"message digest", "f96b697d7cb7938d525a2f31aaf161d0"},
        {"abcdefghijklmnopqrstuvwxyz", "c3fcd3d76192e4007dfb496cca67e13b"},
        {"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789", "d174ab98d277d9f5a5611c2c9f419d9f"},
        {"12345678901234567890123456789012345678901234567890123456789012345678901234567890",
         "57edf4a22be3c955ac49da2e2107b67a"},
        // The music server protocol's own example: password "sesame", salt "c19b2d".
        {"sesamec19b2d", "26719a1196d2a940705a59634eb18eab"},
        // Either side of where the padding needs a block of its own (55 and
        // 56 bytes), one whole block, and bytes that are not ASCII.
        {std::string(55, 'x'), "04364420e25c512fd958a70738aa8f72"},
        {std::string(56, 'x'), "668a72d5ba17f08e62dabcafad6db14b"},
        {std::string(64, 'x'), "c1bb4f81d892b2d57947682aeb252456"},
        {std::string("密码\xff") + '\0' + "z", "5ea97873b3dfe820507a5fa077bac0d7"},
    };
    for (const Case& c : cases) EXPECT_EQ(md5Hex(c.input), c.digest) << c.input.size() << " bytes";
}

}  // namespace
}  // namespace melvo
