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
    // 64-bit FNV-1a of nothing, from the usual start.
    EXPECT_TRUE(digestOf({}).starts_with("cbf29ce484222325"));
}

}  // namespace
}  // namespace melvo
