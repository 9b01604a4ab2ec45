#include "config/config_payload.hpp"

#include <gtest/gtest.h>

#include "core/json_binder.hpp"
#include "core/json_writer.hpp"

namespace melvo {
namespace {

TEST(ConfigPayload, ClearApiKeyIsReadButNeverWritten) {
    ConfigPayload p;
    ASSERT_TRUE(json::decodeDocument(R"({"aiRecommendation": {"model": "m", "CLEARAPIKEY": true}})", p).ok());
    EXPECT_TRUE(p.ai.clearApiKey);
    ConfigPayload absent;
    ASSERT_TRUE(json::decodeDocument(R"({"aiRecommendation": {"model": "m"}})", absent).ok());
    EXPECT_FALSE(absent.ai.clearApiKey);
    EXPECT_FALSE(json::decodeDocument(R"({"aiRecommendation": {"clearApiKey": "true"}})", absent).ok());

    const auto written = json::encode(toJson(p));
    ASSERT_TRUE(written.ok());
    EXPECT_EQ(*written,
              R"({"serverUrl":"","username":"","password":"","aiRecommendation":{"enabled":false,"provider":"",)"
              R"("apiUrl":"","apiKeySet":false,"model":"m"}})");
    // A reply may carry the stored key's last four characters.
    p.ai.apiKeySet = true;
    p.ai.apiKeyLastFour = "a1b2";
    const auto shown = json::encode(toJson(p));
    ASSERT_TRUE(shown.ok());
    EXPECT_NE(shown->find(R"("apiKeySet":true,"apiKeyLastFour":"a1b2","model":"m")"), std::string::npos) << *shown;
}

}  // namespace
}  // namespace melvo
