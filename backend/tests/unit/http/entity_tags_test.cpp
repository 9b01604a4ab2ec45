#include "http/entity_tags.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace melvo::http {
namespace {

// Every tag of the list, weak ones marked "W/", up to where it stops being a list.
std::vector<std::string> tagsOf(std::string_view list) {
    std::vector<std::string> seen;
    anyEntityTag(list, [&seen](const EntityTag& tag) {
        seen.push_back((tag.weak ? "W/" : "") + std::string(tag.quoted));
        return false;
    });
    return seen;
}

TEST(AnyEntityTag, ReadsTheListInOrder) {
    using Tags = std::vector<std::string>;
    EXPECT_EQ(tagsOf("\"a\""), Tags{"\"a\""});
    EXPECT_EQ(tagsOf(" \"a\" ,W/\"b\",, \"\""), (Tags{"\"a\"", "W/\"b\"", "\"\""}));
    EXPECT_EQ(tagsOf("\"a,b\""), Tags{"\"a,b\""});
    EXPECT_EQ(tagsOf("*"), Tags{});
    EXPECT_EQ(tagsOf("\"a\", b"), Tags{"\"a\""});
    EXPECT_EQ(tagsOf("\"a\", \"b"), Tags{"\"a\""});
    EXPECT_EQ(tagsOf("w/\"a\""), Tags{});
    EXPECT_EQ(tagsOf(""), Tags{});
}

TEST(AnyEntityTag, StopsAtTheFirstMatch) {
    int asked = 0;
    EXPECT_TRUE(anyEntityTag("\"a\", \"b\", \"c\"", [&asked](const EntityTag& tag) {
        ++asked;
        return tag.quoted == "\"b\"";
    }));
    EXPECT_EQ(asked, 2);
    EXPECT_FALSE(anyEntityTag("\"a\"", [](const EntityTag&) { return false; }));
}

}  // namespace
}  // namespace melvo::http
