#include "core/json_reader.hpp"

#include <gtest/gtest.h>

#include "core/json_writer.hpp"

namespace melvo::json {
namespace {

std::string roundTrip(std::string_view text) {
    auto v = parseDocument(text);
    if (!v) return "error: " + v.error().text;
    auto out = encode(*v);
    return out ? *out : "encode error";
}

TEST(ParseDocument, ReadsAndWritesBack) {
    EXPECT_EQ(roundTrip(R"( {"b": [1, -0.5e3, true, null], "a": "x\u00e9"} )"), R"({"a":"xé","b":[1,-0.5e3,true,null]})");
    EXPECT_EQ(roundTrip("[1,]").substr(0, 6), "error:");
    EXPECT_EQ(roundTrip("{} x").substr(0, 6), "error:");
}

}  // namespace
}  // namespace melvo::json
