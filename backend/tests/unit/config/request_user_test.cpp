#include "config/request_user.hpp"

#include <gtest/gtest.h>

#include <utility>

namespace melvo {
namespace {

TEST(RequestUid, OnlyPlainNamesAreUsers) {
    const std::pair<std::optional<std::string_view>, std::string> cases[] = {
        {std::nullopt, ""}, {"", ""},         {"  ", ""},       {" .. ", ""},        {".", ""},
        {"a/b", ""},        {"a\\b", ""},     {"/", ""},        {" alice ", "alice"}, {"Bob", "Bob"},
        {"..a", "..a"},     {"\xE3\x80\x80u\t", "u"},
    };
    for (const auto& [header, uid] : cases) EXPECT_EQ(requestUid(header), uid) << header.value_or("(absent)");
}

}  // namespace
}  // namespace melvo
