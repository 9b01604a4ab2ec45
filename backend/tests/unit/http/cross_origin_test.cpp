/*
 * Builds a header set from each row and checks whether isCrossSiteRequest calls it cross-site,
 * mostly by comparing Host with Origin.
 */
#include <gtest/gtest.h>

#include "http/cross_origin.hpp"

namespace melvo {
namespace {

TEST(CrossSite, HostAndOriginAreComparedWithTheirPorts) {
    struct Case {
        std::vector<std::pair<std::string, std::string>> headers;
        bool crossSite;
    };
    const Case cases[] = {
        {{}, false},
        {{{"Host", "melvo.lan:3000"}, {"Origin", "http://melvo.lan:3000"}}, false},
        {{{"Host", "MELVO.lan:3000"}, {"Origin", "http://melvo.LAN:3000"}}, false},
        {{{"Host", "melvo.lan"}, {"Origin", "https://melvo.lan"}}, false},
        {{{"Host", "melvo.lan"}, {"Origin", "http://melvo.lan:80"}}, false},
        {{{"Host", "melvo.lan:3000"}, {"Origin", "http://melvo.lan:3001"}}, true},
        {{{"Host", "melvo.lan:3000"}, {"Origin", "http://other.lan:3000"}}, true},
        {{{"Host", "melvo.lan:3000"}, {"Origin", "null"}}, true},
        {{{"Origin", "http://melvo.lan"}}, true},
        {{{"Sec-Fetch-Site", "Same-Origin"}}, false},
        {{{"Sec-Fetch-Site", "same-site"}, {"Host", "a"}, {"Origin", "http://a"}}, true},
    };
    for (const auto& c : cases) {
        http::Headers h;
        for (const auto& [k, v] : c.headers) h.add(k, v);
        EXPECT_EQ(isCrossSiteRequest(h), c.crossSite) << (c.headers.empty() ? "" : c.headers.back().second);
    }
}

}  // namespace
}  // namespace melvo
