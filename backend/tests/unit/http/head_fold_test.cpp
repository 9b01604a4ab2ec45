#include "http/head_fold.hpp"

#include <gtest/gtest.h>

#include <string_view>

namespace melvo::http {
namespace {

TEST(HeadFold, AnyLineContinuedOnTheNextIsAFold) {
    const std::pair<std::string_view, bool> cases[] = {
        {"POST / HTTP/1.1\r\nHost: a\r\nTransfer-Encoding:\r\n chunked\r\n\r\n", true},
        {"POST / HTTP/1.1\r\nHost: a\r\nContent-Length:\r\n\t5\r\n\r\n", true},
        {"GET / HTTP/1.1\r\nX-Note: one\r\n  two\r\n\r\n", true},
        {"GET / HTTP/1.1\nX-Note: one\n two\n\n", true},
        {"GET / HTTP/1.1\r\nHost: a\r\nX-Spaces: a  b\t c\r\n\r\n", false},
        // What follows the head is body, whatever it holds.
        {"POST / HTTP/1.1\r\nContent-Length: 4\r\n\r\n\r\n x", false},
        {"GET / HTTP/1.1\r\nHost: a\r\n", false},
        {"", false},
    };
    for (const auto& [head, folded] : cases) EXPECT_EQ(foldsALine(head), folded) << head;
}

}  // namespace
}  // namespace melvo::http
