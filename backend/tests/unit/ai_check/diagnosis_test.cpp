#include "ai_check/diagnosis.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace melvo {
namespace {

AiCheckFacts facts(std::string provider, std::string model, std::string host, TransportFailure failure,
                   std::string failureText = "", int status = 0, std::string body = "", std::int64_t elapsedMs = 0,
                   std::optional<std::vector<std::string>> models = std::nullopt, bool suggested = false) {
    AiCheckFacts f;
    f.provider = parseProvider(provider);
    f.model = std::move(model);
    f.host = std::move(host);
    f.failure = failure;
    f.failureText = std::move(failureText);
    f.status = status;
    f.body = std::move(body);
    f.elapsedMs = elapsedMs;
    f.models = std::move(models);
    f.suggested = suggested;
    f.apiKey = "sk-test";
    return f;
}

AiCheckFacts keyless(AiCheckFacts f, bool storedKeyWithheld = false) {
    f.apiKey.clear();
    f.storedKeyWithheld = storedKeyWithheld;
    return f;
}

TEST(DiagnoseAiCheck, OneMessagePerOutcome) {
    struct Case {
        const char* name;
        AiCheckFacts facts;
        bool ok;
        std::string contains;
    };
    const std::string openAiOk = R"({"choices":[{"message":{"content":"好"},"finish_reason":"stop"}]})";
    const std::string anthropicOk = R"({"type":"message","content":[{"type":"text","text":"好"}]})";
    const std::vector<std::string> list = {"gpt-4o", "gpt-4o-mini"};
    const Case cases[] = {
        {"success", facts("openai", "gpt-4o", "h:443", TransportFailure::none, "", 200, openAiOk, 321), true, "用时 321 毫秒"},
        {"success, model not listed",
         facts("openai", "x", "h:443", TransportFailure::none, "", 200, openAiOk, 5, list), true, "不在服务商的模型列表里"},
        {"name", facts("openai", "m", "nowhere.invalid:443", TransportFailure::nameNotResolved), false, "找不到主机 nowhere.invalid:443"},
        {"refused", facts("openai", "m", "127.0.0.1:1", TransportFailure::refused), false, "连不上 127.0.0.1:1"},
        {"certificate", facts("openai", "m", "h:443", TransportFailure::certificate), false, "TLS 证书"},
        {"tls", facts("openai", "m", "h:443", TransportFailure::tls), false, "http://"},
        {"time-out", facts("openai", "m", "h:443", TransportFailure::timedOut), false, "等了 15 秒"},
        {"client unavailable", facts("openai", "m", "h:443", TransportFailure::clientUnavailable), false,
         "HTTP 客户端无法启动"},
        {"stopping", facts("openai", "m", "h:443", TransportFailure::cancelled), false, "服务正在停止"},
        {"reasoning spent the budget",
         facts("openai", "o1", "h", TransportFailure::none, "", 200,
               R"({"choices":[{"message":{"content":"","reasoning_content":"hmm"},"finish_reason":"length"}]})"),
         false, "模型 o1 没有给出回答：输出额度都用在了推理上。"},
        {"reasoning spent the budget, anthropic",
         facts("anthropic", "c", "h", TransportFailure::none, "", 200,
               R"({"type":"message","content":[{"type":"thinking","thinking":"hmm"}],"stop_reason":"max_tokens"})"),
         false, "模型 c 没有给出回答"},
        {"key", facts("openai", "m", "h", TransportFailure::none, "", 401,
                 R"({"error":{"message":"Incorrect API key provided"}})"), false, "API Key 被拒绝（HTTP 401）"},
        {"key words", facts("openai", "m", "h", TransportFailure::none, "", 401,
                       R"({"error":{"message":"Incorrect API key provided"}})"), false, "服务商说：Incorrect API key provided"},
        {"no key, and the service wants one",
         keyless(facts("openai", "m", "h", TransportFailure::none, "", 401, "{}")), false,
         "这个服务要求 API Key（HTTP 401）：请填写它的 Key。"},
        {"no key, the stored one kept back",
         keyless(facts("openai", "m", "h", TransportFailure::none, "", 401, "{}"), true), false,
         "请填写它的 Key。已保存的 Key 只会发往保存它时的地址。"},
        {"wrong address", facts("openai", "m", "h", TransportFailure::none, "", 404, "Not Found", 0, std::nullopt, true), false,
         "地址不对（HTTP 404）"},
        {"wrong address suggestion", facts("openai", "m", "h", TransportFailure::none, "", 404, "", 0, std::nullopt, true), false,
         "建议的地址"},
        {"unknown model named", facts("openai", "gpt-9", "h", TransportFailure::none, "", 404,
                                 R"({"error":{"message":"The model `gpt-9` does not exist"}})"), false, "不认识模型 gpt-9"},
        {"unknown model by the list", facts("openai", "gpt-9", "h", TransportFailure::none, "", 400, "{}", 0, list), false,
         "从模型列表里选"},
        {"rate", facts("openai", "m", "h", TransportFailure::none, "", 429, "{}"), false, "HTTP 429"},
        {"server error", facts("openai", "m", "h", TransportFailure::none, "", 503, "{}"), false, "服务商出错（HTTP 503）"},
        {"other form", facts("openai", "m", "h", TransportFailure::none, "", 200, anthropicOk), false, "改成「Anthropic」"},
        {"other form back", facts("anthropic", "m", "h", TransportFailure::none, "", 200, openAiOk), false, "改成「OpenAI 兼容」"},
        {"not chat", facts("openai", "m", "h", TransportFailure::none, "", 200, "<html>hello</html>"), false, "不是聊天接口"},
        {"error in 200", facts("openai", "m", "h", TransportFailure::none, "", 200, R"({"error":{"message":"quota"}})"),
         false, "服务商说：quota"},
    };
    for (const Case& c : cases) {
        const AiCheckVerdict v = diagnoseAiCheck(c.facts);
        EXPECT_EQ(v.ok, c.ok) << c.name << ": " << v.message;
        EXPECT_NE(v.message.find(c.contains), std::string::npos) << c.name << ": " << v.message;
    }
    // The key may be the stored one, which the page never gets to see.
    AiCheckFacts echoed = facts("openai", "m", "h", TransportFailure::none, "", 401,
                                R"({"error":{"message":"Incorrect API key provided: sk-stored-123."}})");
    echoed.apiKey = "sk-stored-123";
    EXPECT_EQ(diagnoseAiCheck(echoed).message,
              "API Key 被拒绝（HTTP 401）：请确认 Key 正确、没有过期，并且属于这个服务商。"
              " 服务商说：Incorrect API key provided: ***.");
}

TEST(DiagnoseAiCheck, EachProblemIsAtItsField) {
    using Fields = std::vector<AiField>;
    struct Case {
        const char* name;
        AiCheckFacts facts;
        Fields fields;
    };
    const std::vector<std::string> list = {"m-large", "m-small"};
    const std::string keyRefused = R"({"error":{"message":"invalid x-api-key"}})";
    auto mismatched = [](AiCheckFacts f) {
        f.otherFormPath = true;
        return f;
    };
    const Case cases[] = {
        {"success", facts("openai", "m", "h", TransportFailure::none, "", 200,
                          R"({"choices":[{"message":{"content":"好"},"finish_reason":"stop"}]})"), {}},
        {"host not found", facts("openai", "m", "h", TransportFailure::nameNotResolved), {AiField::apiUrl}},
        {"time-out is nobody's field", facts("openai", "m", "h", TransportFailure::timedOut), {}},
        {"key refused", facts("openai", "m", "h", TransportFailure::none, "", 401, keyRefused), {AiField::apiKey}},
        {"unknown model", facts("openai", "m-smal", "h", TransportFailure::none, "", 404, "{}", 0, list), {AiField::model}},
        {"wrong path", facts("openai", "m", "h", TransportFailure::none, "", 404, "", 0, std::nullopt, true),
         {AiField::apiUrl}},
        {"reply in the other form", facts("openai", "m", "h", TransportFailure::none, "", 200,
                                          R"({"type":"message","content":[{"type":"text","text":"好"}]})"),
         {AiField::provider}},
        {"rate is nobody's field", facts("openai", "m", "h", TransportFailure::none, "", 429, "{}"), {}},
        {"mismatch: the key is not judged", mismatched(facts("anthropic", "m", "h", TransportFailure::none, "", 401,
                                                             keyRefused)),
         {AiField::apiUrl}},
        {"mismatch, then an unknown model",
         mismatched(facts("openai", "m-smal", "h", TransportFailure::none, "", 404, "{}", 0, list)),
         {AiField::apiUrl, AiField::model}},
        {"mismatch explains a 404", mismatched(facts("openai", "m", "h", TransportFailure::none, "", 404, "", 0,
                                                     std::nullopt, true)),
         {AiField::apiUrl}},
        {"mismatch beside a provider error", mismatched(facts("openai", "m", "h", TransportFailure::none, "", 502, "")),
         {AiField::apiUrl}},
        {"no mismatch named when the host is unreachable",
         mismatched(facts("openai", "m", "h", TransportFailure::refused)), {AiField::apiUrl}},
    };
    for (const Case& c : cases) {
        const AiCheckVerdict v = diagnoseAiCheck(c.facts);
        Fields got;
        for (const FieldProblem& p : v.problems) got.push_back(p.field);
        EXPECT_EQ(got, c.fields) << c.name << ": " << v.message;
        if (!v.problems.empty()) {
            EXPECT_TRUE(v.message.starts_with(v.problems[0].message)) << c.name << ": " << v.message;
        }
        if (!v.ok) {
            EXPECT_TRUE(v.message.ends_with("。")) << c.name << ": " << v.message;
        }
    }
    // After a format switch the key sent the other form's way is refused
    // whatever it is: only the format is named.
    const AiCheckVerdict switched =
        diagnoseAiCheck(mismatched(facts("anthropic", "m", "h", TransportFailure::none, "", 401, keyRefused)));
    EXPECT_EQ(switched.message,
              "地址的路径（…/chat/completions）是OpenAI 兼容格式的，和选的接口格式不一致：可以改用下面建议的地址。");
    // A known provider without an endpoint in that format: the format is
    // what to change back.
    AiCheckFacts openAi = mismatched(facts("anthropic", "m", "h", TransportFailure::none, "", 401, keyRefused));
    openAi.presetName = "OpenAI";
    const AiCheckVerdict back = diagnoseAiCheck(openAi);
    ASSERT_EQ(back.problems.size(), 1u);
    EXPECT_EQ(back.problems[0].field, AiField::provider);
    EXPECT_EQ(back.message, "OpenAI 没有Anthropic格式的接口：请把接口格式改回「OpenAI 兼容」。");
    const AiCheckVerdict other = diagnoseAiCheck(mismatched(facts("openai", "m", "h", TransportFailure::none, "", 404, "")));
    EXPECT_NE(other.message.find("（…/messages）是Anthropic格式的"), std::string::npos) << other.message;
    EXPECT_EQ(other.message.find("HTTP 404"), std::string::npos) << other.message;
}

TEST(DiagnoseAiCheck, AWebPageIsNamedWithWhereTheApiAddressIs) {
    const std::string html = "<!DOCTYPE html><html><head><title>API keys</title></head><body></body></html>";
    AiCheckFacts unknown = facts("openai", "m", "h", TransportFailure::none, "", 405, html);
    unknown.webPage = true;
    const AiCheckVerdict u = diagnoseAiCheck(unknown);
    ASSERT_EQ(u.problems.size(), 1u);
    EXPECT_EQ(u.problems[0].field, AiField::apiUrl);
    EXPECT_EQ(u.message,
              "这个地址打开的是网页（控制台或文档页），不是 API 地址。API 地址一般写在服务商文档的「快速开始」或"
              "「API 参考」里，多以 https://api. 开头、以 /v1/chat/completions 结尾；中转站的地址一般在它的使用说明或控制台首页。");
    AiCheckFacts known = unknown;
    known.presetName = "DeepSeek";
    known.presetAddress = "https://api.deepseek.com/chat/completions";
    EXPECT_EQ(diagnoseAiCheck(known).message,
              "这个地址打开的是网页（控制台或文档页），不是 API 地址。DeepSeek 的 API 地址是 "
              "https://api.deepseek.com/chat/completions，可以改用下面建议的地址。");
    // The provider speaks only the other form: its address in that form.
    AiCheckFacts onlyOther = facts("anthropic", "m", "h", TransportFailure::none, "", 200, html);
    onlyOther.webPage = true;
    onlyOther.presetName = "OpenAI";
    EXPECT_EQ(diagnoseAiCheck(onlyOther).message,
              "这个地址打开的是网页（控制台或文档页），不是 API 地址。OpenAI 的 API 地址是 "
              "https://api.openai.com/v1/chat/completions（接口格式「OpenAI 兼容」）。");
    // Named as a web page even on a path of the other form.
    unknown.otherFormPath = true;
    EXPECT_TRUE(diagnoseAiCheck(unknown).message.starts_with("这个地址打开的是网页")) << diagnoseAiCheck(unknown).message;
}

TEST(IsWebPage, HtmlByTypeOrByItsFirstBytes) {
    using Headers = std::vector<std::pair<std::string, std::string>>;
    EXPECT_TRUE(isWebPage({{"Content-Type", "text/html; charset=utf-8"}}, "{}"));
    EXPECT_TRUE(isWebPage({{"content-type", " TEXT/HTML"}}, ""));
    EXPECT_TRUE(isWebPage(Headers{}, "\n  <!doctype html><title>x</title>"));
    EXPECT_TRUE(isWebPage(Headers{}, "<HTML lang=\"zh\">"));
    EXPECT_FALSE(isWebPage({{"Content-Type", "application/json"}}, R"({"error":"<html>"})"));
    EXPECT_FALSE(isWebPage(Headers{}, "404 page not found"));
    EXPECT_FALSE(isWebPage(Headers{}, R"({"choices":[]})"));
}

TEST(WithoutModel, TheAddressAndTheMissingModelBothReported) {
    AiCheckVerdict unknownModel{false, "服务商不认识模型 ，或这个 Key 无权使用它。", {{AiField::model, "x"}}};
    // A base address: the suggestion and the missing model, in form order.
    AiCheckVerdict v = withoutModel(unknownModel, true, true);
    ASSERT_EQ(v.problems.size(), 2u);
    EXPECT_EQ(v.problems[0].field, AiField::apiUrl);
    EXPECT_EQ(v.problems[1].field, AiField::model);
    EXPECT_EQ(v.message, "这个地址不是聊天接口的完整地址：可以改用下面建议的地址。 请填写模型 ID，可以从服务商的模型列表里选。");
    EXPECT_FALSE(v.ok);
    // A refused key stays named; no suggestion, no list.
    AiCheckVerdict refused{false, "API Key 被拒绝。", {{AiField::apiKey, "API Key 被拒绝。"}}};
    v = withoutModel(refused, false, false);
    ASSERT_EQ(v.problems.size(), 2u);
    EXPECT_EQ(v.problems[0].field, AiField::apiKey);
    EXPECT_EQ(v.message, "API Key 被拒绝。 请填写模型 ID。");
    // An address already named is not named twice.
    AiCheckVerdict unreachable{false, "连不上。", {{AiField::apiUrl, "连不上。"}}};
    v = withoutModel(unreachable, true, false);
    ASSERT_EQ(v.problems.size(), 2u);
    EXPECT_EQ(v.problems[0].message, "连不上。");
}

TEST(DiagnoseAiCheck, ATimeOutOnALocalAddressMayBeAModelLoading) {
    AiCheckFacts f;
    f.failure = TransportFailure::timedOut;
    f.host = "192.168.1.5:11434";
    f.elapsedMs = 59600;
    f.limit = std::chrono::seconds(60);
    f.localHost = true;
    EXPECT_EQ(diagnoseAiCheck(f).message, "等了 60 秒仍没有回应：模型可能还在加载，可以把等待时间调长后再试。");
    f.localHost = false;
    EXPECT_EQ(diagnoseAiCheck(f).message, "等了 60 秒仍没有回应：请检查地址和网络。");
}

}  // namespace
}  // namespace melvo
