#include "sign_in/handlers.hpp"

#include <gtest/gtest.h>

namespace melvo {
namespace {

using boost::asio::ip::make_address;

TEST(SignInAllowance, AnIpv6HostCountsByItsNetworkAndMappedIpv4AsIpv4) {
    const std::pair<std::string_view, std::string_view> cases[] = {
        {"192.0.2.7", "192.0.2.7"},
        {"::ffff:192.0.2.7", "192.0.2.7"},
        {"2001:db8:1:2:3:4:5:6", "2001:db8:1:2::"},
        {"2001:db8:1:2:ffff::1", "2001:db8:1:2::"},
        {"::1", "::"},
    };
    for (auto [peer, want] : cases) {
        const auto counted = allowanceAddress(make_address(peer));
        ASSERT_TRUE(counted.has_value()) << peer;
        EXPECT_EQ(*counted, make_address(want)) << peer;
    }
    EXPECT_FALSE(allowanceAddress(std::nullopt).has_value());
}

}  // namespace
}  // namespace melvo
