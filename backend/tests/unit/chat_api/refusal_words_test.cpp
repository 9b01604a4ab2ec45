#include "chat_api/refusal_words.hpp"

#include <gtest/gtest.h>

#include "chat_api/upstream_failure.hpp"

namespace melvo {
namespace {

TEST(ClassifyRefusal, InTheProvidersOwnWords) {
    struct Case {
        const char* name;
        int status;
        std::string body;
        Refusal want;
    };
    const Case cases[] = {
        // Temperatures the model will not take, in any wording.
        {"Kimi only 1", 400,
         R"({"error":{"message":"invalid temperature: only 1 is allowed for this model","type":"invalid_request_error"}})",
         Refusal::temperature},
        {"Kimi only 0.6", 400, R"({"error":{"message":"invalid temperature: only 0.6 is allowed for this model"}})",
         Refusal::temperature},
        {"param without words", 400, R"({"error":{"message":"Unsupported value","param":"temperature"}})",
         Refusal::temperature},
        {"validation failure at temperature", 422,
         R"({"detail":[{"type":"less_than_equal","loc":["body","temperature"],"msg":"Input should be less than or equal to 0.5"}]})",
         Refusal::temperature},
        {"temperature in a 200 error", 200, R"({"error":{"message":"temperature must be 1"}})", Refusal::temperature},
        {"a context-length reply names no refusal", 400,
         R"({"error":{"message":"maximum context length exceeded; temperature ignored"}})", Refusal::none},
        {"temperature under 500 is no refusal", 500, R"({"error":{"message":"temperature sampler crashed"}})",
         Refusal::none},
        // Stream-only models.
        {"DashScope QwQ", 400,
         R"({"error":{"message":"This model only support stream mode, please enable the stream parameter to access the model.","type":"invalid_request_error","code":"invalid_parameter_error"}})",
         Refusal::streamOnly},
        {"plain-text stream only", 400, "only supports stream=true", Refusal::streamOnly},
        // Relays without a channel for the model.
        {"one-api Chinese", 503,
         R"j({"error":{"message":"当前分组 default 下对于模型 kimi-k2 无可用渠道 (request id: 2025)","type":"new_api_error","code":"model_not_found"}})j",
         Refusal::noChannel},
        {"one-api English", 503,
         R"({"error":{"message":"No available channels for model gpt-5 under group default","type":"one_api_error"}})",
         Refusal::noChannel},
        {"no channel under 400", 400, R"({"error":{"message":"No available channel for model x"}})", Refusal::noChannel},
        // Spent balances, whatever the status.
        {"Zhipu 1113", 429, R"({"error":{"code":"1113","message":"余额不足或无可用资源包，请充值。"}})",
         Refusal::balanceSpent},
        {"Zhipu code alone", 429, R"({"error":{"code":"1113","message":"x"}})", Refusal::balanceSpent},
        {"MiniMax 500", 500, R"j({"type":"error","error":{"type":"insufficient_balance_error","message":"insufficient balance (1008)","http_code":"500"}})j",
         Refusal::balanceSpent},
        {"MiniMax base_resp in a 200", 200, R"({"id":"1","choices":null,"base_resp":{"status_code":1008,"status_msg":"insufficient balance"}})",
         Refusal::balanceSpent},
        {"DeepSeek 402", 402, R"({"error":{"message":"Insufficient Balance","type":"unknown_error"}})",
         Refusal::balanceSpent},
        {"402 in any words", 402, "Payment Required", Refusal::balanceSpent},
        {"Anthropic credit", 400,
         R"({"type":"error","error":{"type":"invalid_request_error","message":"Your credit balance is too low to access the Anthropic API. Please go to Plans & Billing to upgrade or purchase credits."}})",
         Refusal::balanceSpent},
        {"OpenAI insufficient_quota", 429,
         R"({"error":{"message":"You exceeded your current quota, please check your plan and billing details.","type":"insufficient_quota","code":"insufficient_quota"}})",
         Refusal::balanceSpent},
        {"SiliconFlow", 403, R"({"code":30001,"message":"Sorry, your account balance is insufficient","data":null})",
         Refusal::balanceSpent},
        {"DashScope arrearage", 400, R"({"error":{"code":"Arrearage","message":"Access denied, please make sure your account is in good standing."}})",
         Refusal::balanceSpent},
        // Overloads.
        {"overloaded_error in a 200", 200, R"({"type":"error","error":{"type":"overloaded_error","message":"Overloaded"}})",
         Refusal::overloaded},
        {"529", 529, R"({"type":"error","error":{"type":"overloaded_error","message":"Overloaded"}})", Refusal::overloaded},
        // Nothing of the kind.
        {"unknown model", 404, R"({"error":{"message":"The model `x` does not exist","code":"model_not_found"}})",
         Refusal::none},
        {"ordinary answer", 200, R"({"choices":[{"message":{"content":"temperature: only 1"}}]})", Refusal::none},
        {"MiniMax success", 200, R"({"choices":[{"message":{"content":"a"}}],"base_resp":{"status_code":0,"status_msg":"success"}})",
         Refusal::none},
    };
    for (const Case& c : cases) EXPECT_EQ(classifyRefusal(c.status, c.body), c.want) << c.name;
}

TEST(ClassifyRefusal, SpentBalancesAreNeverRetried) {
    EXPECT_FALSE(isTransientFailure(429, R"({"error":{"code":"1113","message":"余额不足或无可用资源包，请充值。"}})"));
    EXPECT_FALSE(isTransientFailure(500, R"j({"error":{"message":"insufficient balance (1008)"}})j"));
    EXPECT_TRUE(isTransientFailure(500, R"({"error":{"message":"internal error"}})"));
}

TEST(ProviderStatusFailure, TheStatusInsideA200) {
    auto failed = providerStatusFailure(R"({"base_resp":{"status_code":2049,"status_msg":"invalid api key"}})");
    ASSERT_TRUE(failed);
    EXPECT_EQ(failed->code, 2049);
    EXPECT_EQ(failed->message, "invalid api key");
    EXPECT_EQ(statusForProviderCode(*failed), 401);
    EXPECT_EQ(statusForProviderCode({1008, ""}), 402);
    EXPECT_EQ(statusForProviderCode({1002, ""}), 429);
    EXPECT_EQ(statusForProviderCode({1234, ""}), 500);
    EXPECT_FALSE(providerStatusFailure(R"({"base_resp":{"status_code":0,"status_msg":"success"}})"));
    EXPECT_FALSE(providerStatusFailure(R"({"choices":[]})"));
    EXPECT_FALSE(providerStatusFailure("not json"));
    auto odd = providerStatusFailure(R"({"base_resp":{"status_code":1.5}})");
    ASSERT_TRUE(odd);
    EXPECT_EQ(odd->code, -1);
}

}  // namespace
}  // namespace melvo
