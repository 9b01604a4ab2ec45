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
    }
}

}  // namespace
}  // namespace melvo
