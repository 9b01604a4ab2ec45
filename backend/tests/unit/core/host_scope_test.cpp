#include "core/host_scope.hpp"

#include <gtest/gtest.h>

#include "support/page_service_rules.hpp"

namespace melvo {
namespace {

// The page applies the same rule (a model there may go without a key), so
// the cases are the table both read.
TEST(HostScope, LoopbackLinkLocalPrivateAndSingleLabelNamesStayLocal) {
    const auto cases = testing::pageServiceCases("localHost");
    ASSERT_FALSE(cases.empty());
    for (const json::Value& c : cases) {
        const std::string host = testing::caseText(c, "host");
        EXPECT_EQ(isLocalNetworkHost(host), c.find("local")->asBool()) << host;
        EXPECT_EQ(isLoopbackHost(host), c.find("loopback")->asBool()) << host;
    }
}

TEST(HostScope, LoopbackInEverySpellingAndNothingElse) {
    const std::pair<std::string_view, HostScope> cases[] = {
        {"127.0.0.1", HostScope::loopback},         {"127.1", HostScope::loopback},
        {"0x7f000001", HostScope::loopback},        {"0X7F.1", HostScope::loopback},
        {"2130706433", HostScope::loopback},        {"0177.0.0.1", HostScope::loopback},
        {"[::ffff:127.0.0.1]", HostScope::loopback}, {"[::ffff:7f00:1]", HostScope::loopback},
        {"localhost.", HostScope::loopback},        {"LOCALHOST", HostScope::loopback},
        {"a.b.localhost.", HostScope::loopback},    {"[::1]", HostScope::loopback},
        {"10.1", HostScope::localNetwork},          {"0xc0a80001", HostScope::localNetwork},
        {"[::ffff:10.0.0.1]", HostScope::localNetwork}, {"0x08080808", HostScope::elsewhere},
        {"128.0.0.1", HostScope::elsewhere},        {"127.0.0.1.nip.io", HostScope::elsewhere},
        {"0x7f000001.example", HostScope::elsewhere}, {"127.0.0.1 ", HostScope::elsewhere},
        {"cafe.example", HostScope::elsewhere},     {"0.0.0.0", HostScope::elsewhere},
    };
    for (const auto& [host, scope] : cases) EXPECT_EQ(hostScope(host), scope) << host;
}

}  // namespace
}  // namespace melvo
