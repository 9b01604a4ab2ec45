#include "http/reply_head.hpp"

#include <gtest/gtest.h>

#include <string>

namespace melvo {
namespace {

TEST(ReplyHead, FieldsTheConnectionAdds) {
    struct Case {
        const char* name;
        int status;
        bool keepAlive, http10, withDate;
        std::string body;
        std::string want;  // the head with its Date line, when added, left out
    };
    const Case cases[] = {
        {"kept alive", 200, true, false, false, "hello",
         "HTTP/1.1 200 OK\r\nContent-Type: text/plain\r\nContent-Length: 5\r\n\r\n"},
        {"closing", 404, false, false, false, "",
         "HTTP/1.1 404 Not Found\r\nContent-Type: text/plain\r\nContent-Length: 0\r\nConnection: close\r\n\r\n"},
        {"HTTP/1.0 kept alive", 200, true, true, false, "x",
         "HTTP/1.1 200 OK\r\nContent-Type: text/plain\r\nContent-Length: 1\r\nConnection: keep-alive\r\n\r\n"},
        {"no body on 304", 304, true, false, false, "",
         "HTTP/1.1 304 Not Modified\r\nContent-Type: text/plain\r\n\r\n"},
        {"the handler's own Date", 200, true, false, true, "",
         "HTTP/1.1 200 OK\r\nContent-Type: text/plain\r\nDate: Thu, 01 Jan 1970 00:00:00 GMT\r\nContent-Length: 0\r\n\r\n"},
    };
    std::string out;
    for (const Case& c : cases) {
        http::Response r;
        r.status = c.status;
        r.headers.set("Content-Type", "text/plain");
        if (c.withDate) r.headers.set("Date", "Thu, 01 Jan 1970 00:00:00 GMT");
        r.body = c.body;
        writeHead(out, r, c.keepAlive, c.http10);
        std::string head = out;
        if (!c.withDate) {
            const auto at = head.find("Date: ");
            ASSERT_NE(at, std::string::npos) << c.name;
            head.erase(at, head.find("\r\n", at) + 2 - at);
        }
        EXPECT_EQ(head, c.want) << c.name;
    }
    EXPECT_TRUE(bodyForbidden(101) && bodyForbidden(204) && bodyForbidden(304));
    EXPECT_FALSE(bodyForbidden(200) || bodyForbidden(404));
}

}  // namespace
}  // namespace melvo
