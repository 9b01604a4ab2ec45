#include "chat_api/upstream_failure.hpp"

#include <gtest/gtest.h>

namespace melvo {
namespace {

using std::chrono::milliseconds;

TEST(IsTransientFailure, RetriesOnlyWhatMayPass) {
    struct Case {
        const char* name;
        int status;
        std::string body;
        bool want;
    };
    const Case cases[] = {
        {"429 rate", 429, R"({"error":{"message":"Rate limit reached","type":"requests"}})", true},
        {"500", 500, "oops", true},
        {"502", 502, "", true},
        {"503", 503, R"({"error":{"message":"The model is overloaded"}})", true},
        {"529 Anthropic", 529, R"({"type":"error","error":{"type":"overloaded_error","message":"Overloaded"}})", true},
        {"overloaded_error under another status", 504 + 6, R"({"error":{"type":"overloaded_error"}})", true},
        {"504", 504, "", false},
        {"400", 400, R"({"error":{"type":"overloaded_error"}})", false},
        {"401", 401, "", false},
        {"402", 402, "", false},
        {"404", 404, "", false},
        {"413", 413, "", false},
        {"insufficient_quota", 429, R"({"error":{"message":"You exceeded your current quota","code":"insufficient_quota"}})", false},
        {"billing", 429, R"({"error":{"code":"billing_hard_limit_reached"}})", false},
        {"spend limit", 429, R"({"error":{"code":"enforced_spend_limit_reached"}})", false},
        {"daily quota id",
         429, R"([{"error":{"code":429,"details":[{"violations":[{"quotaId":"GenerateRequestsPerDayPerProjectPerModel-FreeTier"}]}]}}])", false},
        {"per day in the text", 429, R"({"error":{"message":"Rate limit reached: 50 requests per day"}})", false},
        {"daily in the text", 503, R"({"error":{"message":"Daily limit exceeded"}})", false},
    };
    for (const Case& c : cases) EXPECT_EQ(isTransientFailure(c.status, c.body), c.want) << c.name;
}

TEST(ProviderRetryWait, HeadersThenTheBody) {
    const std::int64_t now = 1784160000;  // Thu, 16 Jul 2026 00:00:00 GMT
    struct Case {
        const char* name;
        ReplyHeaders headers;
        std::string body;
        std::optional<milliseconds> want;
    };
    const Case cases[] = {
        {"seconds", {{"Retry-After", "3"}}, "", milliseconds(3000)},
        {"milliseconds first", {{"retry-after", "3"}, {"Retry-After-Ms", "250"}}, "", milliseconds(250)},
        {"HTTP date", {{"Retry-After", "Thu, 16 Jul 2026 00:00:05 GMT"}}, "", milliseconds(5000)},
        {"HTTP date passed", {{"Retry-After", "Wed, 15 Jul 2026 23:59:00 GMT"}}, "", milliseconds(0)},
        {"Gemini retryDelay",
         {},
         R"([{"error":{"code":429,"status":"RESOURCE_EXHAUSTED","details":[{"@type":"type.googleapis.com/google.rpc.RetryInfo","retryDelay":"7s"}]}}])",
         milliseconds(7000)},
        {"fractional retryDelay", {}, R"({"error":{"details":[{"retryDelay":"1.5s"}]}})", milliseconds(1500)},
        {"unreadable header, body counts", {{"Retry-After", "soon"}}, R"({"error":{"details":[{"retryDelay":"2s"}]}})",
         milliseconds(2000)},
        {"nothing", {}, R"({"error":{"message":"busy"}})", std::nullopt},
        {"negative", {{"Retry-After", "-1"}}, "", std::nullopt},
        {"year 9999 is capped", {{"Retry-After", "Fri, 31 Dec 9999 23:59:59 GMT"}}, "", longestProviderWait},
        {"a run of digits is capped", {{"Retry-After", "99999999999999999999999"}}, "", longestProviderWait},
        {"milliseconds capped", {{"Retry-After-Ms", "99999999999999999999"}}, "", longestProviderWait},
        {"a huge retryDelay capped", {}, R"({"error":{"details":[{"retryDelay":"1e300s"}]}})", longestProviderWait},
    };
    for (const Case& c : cases) EXPECT_EQ(providerRetryWait(c.headers, c.body, now), c.want) << c.name;
}

TEST(SaysContextLength, ThePromptsLengthNotAParameter) {
    for (std::string_view body :
         {R"({"message":"This model's maximum context length is 8192 tokens"})",
          R"({"error":{"code":"context_length_exceeded"}})", R"({"error":{"message":"Too many tokens in request"}})",
          R"({"type":"error","error":{"type":"invalid_request_error","message":"prompt is too long: 210000 tokens > 200000 maximum"}})"}) {
        EXPECT_TRUE(saysContextLength(body)) << body;
    }
    EXPECT_FALSE(saysContextLength(R"({"error":{"message":"Unsupported parameter: 'max_tokens'"}})"));
}

}  // namespace
}  // namespace melvo
