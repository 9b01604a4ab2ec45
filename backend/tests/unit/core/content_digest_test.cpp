#include "core/content_digest.hpp"

#include <gtest/gtest.h>

namespace melvo {
namespace {

std::string digestOf(std::initializer_list<std::string_view> pieces) {
    ContentDigest d;
    for (std::string_view p : pieces) d.add(p);
    return d.hex();
}

TEST(ContentDigest, PiecesCountAsTheirBytesInOrder) {
    const std::string whole = digestOf({"hello, world"});
    EXPECT_EQ(whole.size(), 32u);
    EXPECT_EQ(digestOf({"hello", ", ", "world"}), whole);
    EXPECT_EQ(digestOf({"", "hello, world", ""}), whole);
    EXPECT_NE(digestOf({"hello, worle"}), whole);
    EXPECT_NE(digestOf({"world, hello"}), whole);
    EXPECT_NE(digestOf({std::string_view("a\0", 2)}), digestOf({"a"}));
    // SHA-256 of nothing and of "abc", cut to 128 bits.
    EXPECT_EQ(digestOf({}), "e3b0c44298fc1c149afbf4c8996fb924");
    EXPECT_EQ(digestOf({"a", "bc"}), "ba7816bf8f01cfea414140de5dae2223");
    // The tag so far does not end the digest.
    ContentDigest d;
    d.add("a");
    (void)d.hex();
    d.add("bc");
    EXPECT_EQ(d.hex(), "ba7816bf8f01cfea414140de5dae2223");
}

}  // namespace
}  // namespace melvo
