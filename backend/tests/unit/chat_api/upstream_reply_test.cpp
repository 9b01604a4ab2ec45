#include "chat_api/upstream_reply.hpp"

#include <gtest/gtest.h>

#include "core/text.hpp"

namespace melvo {
namespace {

// The wire form a case names by its flag.
const WireFormat& formOf(bool anthropic) {
    return wireFormatFor(anthropic ? Provider::anthropic : Provider::openAi);
}

const std::string openAiMaxTokens =
    R"({"error":{"message":"Unsupported parameter: 'max_tokens' is not supported with this model. Use 'max_completion_tokens' instead.","type":"invalid_request_error","param":"max_tokens","code":"unsupported_parameter"}})";
const std::string openAiTemperature =
    R"({"error":{"message":"Unsupported value: 'temperature' does not support 0.7 with this model. Only the default (1) value is supported.","type":"invalid_request_error","param":"temperature","code":"unsupported_value"}})";

TEST(UpstreamErrorText, TheUpstreamsOwnWords) {
    std::string chinese;
    for (int i = 0; i < 250; ++i) chinese += "错";
    struct Case {
        const char* name;
        std::string body;
        std::string want;
    };
    const Case cases[] = {
        {"OpenAI error object", openAiMaxTokens,
         "Unsupported parameter: 'max_tokens' is not supported with this model. Use 'max_completion_tokens' instead."},
        {"Anthropic error object",
         R"({"type":"error","error":{"type":"overloaded_error","message":"Overloaded"}})", "Overloaded"},
        {"error as a string", R"({"error":"Invalid API key"})", "Invalid API key"},
        {"top-level message", R"({"object":"error","message":"The model `x` does not exist.","code":404})",
         "The model `x` does not exist."},
        {"detail", R"({"detail":"Not Found"})", "Not Found"},
        {"empty error message falls back to the top level", R"({"error":{"message":""},"message":"quota"})", "quota"},
        {"keys in any letter case", R"({"Error":{"Message":"bad key"}})", "bad key"},
        {"array around the error", R"([{"error":{"code":400,"message":"API key not valid."}}])", "API key not valid."},
        {"Gemini array", R"([{"error":{"code":429,"message":"Resource has been exhausted","status":"RESOURCE_EXHAUSTED"}}])",
         "Resource has been exhausted"},
        {"vLLM top level", R"({"object":"error","message":"This model's maximum context length is 4096 tokens.","type":"BadRequestError","param":null,"code":400})",
         "This model's maximum context length is 4096 tokens."},
        {"xAI code and text", R"({"code":"Client specified an invalid argument","error":"Incorrect API key provided: xa***k."})",
         "Incorrect API key provided: xa***k."},
        {"SiliconFlow", R"({"code":20012,"message":"Model does not exist. Please check it carefully.","data":null})",
         "Model does not exist. Please check it carefully."},
        {"Cloudflare", R"({"result":null,"success":false,"errors":[{"code":7003,"message":"No route for that URI"}],"messages":[]})",
         "No route for that URI"},
        {"validation list", R"({"detail":[{"type":"extra_forbidden","loc":["body","enable_thinking"],"msg":"Extra inputs are not permitted"}]})",
         "Extra inputs are not permitted"},
        {"validation list inside message", R"({"object":"error","message":{"detail":[{"type":"extra_forbidden","loc":["body","temperature"],"msg":"Extra inputs are not permitted"}]},"type":"invalid_request_error"})",
         "Extra inputs are not permitted"},
        {"error inside the first choice", R"({"choices":[{"error":{"message":"Upstream provider timed out","code":502},"finish_reason":"error"}]})",
         "Upstream provider timed out"},
        {"JSON string", R"("upstream busy")", "upstream busy"},
        {"plain text", "  upstream connect error or disconnect/reset before headers\n", "upstream connect error or disconnect/reset before headers"},
        {"control characters", "{\"error\":\"line one\\n\\tline two\\u0007\\u0085 end\\r\\n\"}", "line one line two end"},
        {"invalid UTF-8 dropped", "bad \xFF\xFEgateway", "bad gateway"},
        {"cut to 200 characters, not bytes", "{\"error\":\"" + chinese + "\"}", chinese.substr(0, 200 * 3)},
        {"cut inside ASCII", std::string(300, 'a'), std::string(200, 'a')},
        {"HTML page", "<html><head><title>502 Bad Gateway</title></head></html>", ""},
        {"HTML after white space", "\n<!DOCTYPE html><html>…</html>", ""},
        {"long plain body", std::string(600, 'x'), ""},
        {"JSON without an error text", R"({"choices":[]})", ""},
        {"null", "null", ""},
        {"empty", "", ""},
        {"white space", " \n\t ", ""},
    };
    for (const Case& c : cases) {
        const std::string got = upstreamErrorText(c.body);
        EXPECT_EQ(got, c.want) << c.name;
        EXPECT_TRUE(isValidUtf8(got)) << c.name;
    }
}

TEST(UpstreamWords, MaskTheEchoedKey) {
    const std::string longKey = "sk-" + std::string(300, 'k');
    struct Case {
        const char* name;
        std::string body;
        std::string key;
        std::string want;
    };
    const Case cases[] = {
        {"echoed", R"({"error":{"message":"Incorrect API key provided: sk-abcd. Key sk-abcd refused."}})", "sk-abcd",
         "Incorrect API key provided: ***. Key *** refused."},
        {"longer than the words", R"({"error":"bad key )" + longKey + R"("})", longKey, "bad key ***"},
        {"short keys left alone", R"({"error":"abc def"})", "abc", "abc def"},
        // Decoded, masked, and only then cut: the key straddles character 200.
        {"masked before the cut", R"({"error":{"message":")" + std::string(190, 'x') + R"( sk-ab\/cdefgh"}})",
         "sk-ab/cdefgh", std::string(190, 'x') + " ***"},
        {"split over two lines", "refused: sk-ab/cd\nefgh", "sk-ab/cdefgh", "refused: ***"},
    };
    for (const Case& c : cases) EXPECT_EQ(upstreamWords(c.body, c.key), c.want) << c.name;
}

TEST(RefusedParameter, ReadsA400Reply) {
    struct Case {
        const char* name;
        std::string body;
        RefusedParameter want;
    };
    const Case cases[] = {
        {"OpenAI unsupported max_tokens", openAiMaxTokens, RefusedParameter::maxTokens},
        {"OpenAI unsupported temperature", openAiTemperature, RefusedParameter::temperature},
        {"temperature named by the message only",
         R"({"error":{"message":"temperature is not supported for reasoning models","type":"invalid_request_error"}})",
         RefusedParameter::temperature},
        {"max_tokens in plain text", "Unsupported parameter: 'max_tokens'. Use 'max_completion_tokens' instead.",
         RefusedParameter::maxTokens},
        {"max_tokens too large is no refusal of the parameter",
         R"({"error":{"message":"max_tokens is too large: 500000. This model supports at most 16384 completion tokens.","param":"max_tokens","code":"invalid_value"}})",
         RefusedParameter::none},
        {"a temperature out of range is no refusal either",
         R"({"error":{"message":"Invalid 'temperature': decimal above maximum value.","param":"temperature","code":"decimal_above_max_value"}})",
         RefusedParameter::none},
        {"another parameter", R"({"error":{"message":"Unsupported parameter: 'top_p'","param":"top_p","code":"unsupported_parameter"}})",
         RefusedParameter::none},
        {"unknown model", R"({"error":{"message":"The model `gpt-x` does not exist","code":"model_not_found"}})",
         RefusedParameter::none},
        {"context length naming max_tokens (vLLM)",
         R"({"object":"error","message":"This model's maximum context length is 4096 tokens. However, you requested 4596 tokens (4096 in the messages, 500 in the completion). Please reduce the length of the messages or max_tokens, max_tokens is not supported beyond it.","type":"BadRequestError","param":"max_tokens","code":400})",
         RefusedParameter::none},
        {"context_length_exceeded", R"({"error":{"message":"Unsupported: too long; use max_completion_tokens","code":"context_length_exceeded","param":"max_tokens"}})",
         RefusedParameter::none},
        {"prompt is too long", R"({"error":{"message":"prompt is too long: max_tokens not supported"}})", RefusedParameter::none},
        {"DashScope enable_thinking",
         R"({"error":{"code":"invalid_parameter_error","param":null,"message":"parameter.enable_thinking must be set to false for non-streaming calls","type":"invalid_request_error"}})",
         RefusedParameter::enableThinking},
        {"enable_thinking in a validation list", R"({"detail":[{"type":"extra_forbidden","loc":["body","enable_thinking"],"msg":"Extra inputs are not permitted"}]})",
         RefusedParameter::enableThinking},
        {"422 extra_forbidden on temperature", R"({"object":"error","message":{"detail":[{"type":"extra_forbidden","loc":["body","temperature"],"msg":"Extra inputs are not permitted","input":0.7}]},"type":"invalid_request_error"})",
         RefusedParameter::temperature},
        {"422 extra_forbidden on max_tokens", R"({"detail":[{"type":"extra_forbidden","loc":["body","max_tokens"],"msg":"Extra inputs are not permitted"}]})",
         RefusedParameter::maxTokens},
        {"HTML", "<html>Unsupported temperature</html>", RefusedParameter::none},
        {"empty", "", RefusedParameter::none},
    };
    for (const Case& c : cases) EXPECT_EQ(refusedParameter(c.body), c.want) << c.name;
}

TEST(IsErrorReply, AnErrorSentWithStatus200) {
    const std::pair<std::string, bool> cases[] = {
        {R"({"error":{"message":"Provider returned error","code":502}})", true},
        {R"({"error":{}})", true},
        {R"({"ERROR":"rate limited"})", true},
        {R"({"error":""})", false},
        {R"({"error":null,"choices":[{"message":{"content":"[]"}}]})", false},
        {R"({"choices":[{"message":{"content":"error"}}]})", false},
        {R"(["error"])", false},
        {R"([{"error":{"code":500,"message":"Internal error"}}])", true},
        {R"({"object":"error","message":"boom"})", true},
        {R"({"success":false,"errors":[{"message":"x"}]})", true},
        {R"({"success":true,"result":{"response":"[]"}})", false},
        {R"({"id":"gen-1","choices":[{"error":{"message":"Provider returned error","code":502},"finish_reason":"error"}]})", true},
        {R"({"id":"gen-1","object":"chat.completion","choices":[]})", false},
        {"error", false},
        {"", false},
    };
    for (const auto& [body, want] : cases) EXPECT_EQ(isErrorReply(body), want) << body;
}

TEST(StoppedEmptyForLength, AnswerLostToTheOutputBudget) {
    struct Case {
        const char* name;
        std::string body;
        bool anthropic;
        bool want;
    };
    const Case cases[] = {
        {"empty content", R"({"choices":[{"message":{"role":"assistant","content":""},"finish_reason":"length"}]})", false, true},
        {"null content, reasoning beside it",
         R"({"choices":[{"message":{"content":null,"reasoning_content":"Let me think..."},"finish_reason":"length"}]})",
         false, true},
        {"no content, reasoning beside it",
         R"({"choices":[{"message":{"reasoning":"The user..."},"finish_reason":"length"}]})", false, true},
        {"reasoning cut off inside the content",
         R"({"choices":[{"message":{"content":"<think>\nThe user wants [\"a\"]"},"finish_reason":"length"}]})", false, true},
        {"white space only", R"({"choices":[{"message":{"content":"\n\n"},"finish_reason":"length"}]})", false, true},
        {"an answer, cut short", R"({"choices":[{"message":{"content":"[\"a\", \"b"},"finish_reason":"length"}]})", false, false},
        {"stopped normally", R"({"choices":[{"message":{"content":""},"finish_reason":"stop"}]})", false, false},
        {"no choices", R"({"choices":[]})", false, false},
        {"Anthropic, thinking only",
         R"({"content":[{"type":"thinking","thinking":"Let me see","signature":"x"}],"stop_reason":"max_tokens"})", true, true},
        {"Anthropic, no content", R"({"content":[],"stop_reason":"max_tokens"})", true, true},
        {"Anthropic, blank text", R"({"content":[{"type":"text","text":" "}],"stop_reason":"max_tokens"})", true, true},
        {"Anthropic, some text", R"({"content":[{"type":"text","text":"[\"a\""}],"stop_reason":"max_tokens"})", true, false},
        {"Anthropic, ended its turn", R"({"content":[],"stop_reason":"end_turn"})", true, false},
        {"OpenAI body read as Anthropic",
         R"({"choices":[{"message":{"content":""},"finish_reason":"length"}]})", true, false},
        {"not JSON", "length", false, false},
    };
    for (const Case& c : cases) EXPECT_EQ(stoppedEmptyForLength(c.body, formOf(c.anthropic)), c.want) << c.name;
}

}  // namespace
}  // namespace melvo
