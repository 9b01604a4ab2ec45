// The relay against one fake per provider family, each behaving as that
// provider's documentation says, quirk included: the station request, the
// request after it, and the settings page's connection check.
#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "core/json_reader.hpp"
#include "core/json_writer.hpp"
#include "support/ai_endpoint_fixture.hpp"
#include "support/config_fixture.hpp"

namespace melvo::testing {
namespace {

constexpr std::string_view artistsPath = "/api/ai/artists";
// The fakes compare the key they receive with this value, and the same value is then searched for
// in logs and check replies, where it must not appear.
constexpr std::string_view key = "test-key";
const std::string stationBody =
    R"({"seed":{"title":"晴天","artist":"周杰伦"},"artists":["陈奕迅","林俊杰","孙燕姿"],"count":2})";
// Two of the three offered names, in reverse order of the offer. Each fake that answers wraps this
// same list in its provider's shape.
const std::string answer = R"(["林俊杰", "陈奕迅"])";
// What the relay must return for that list, whichever shape it came in; one expected body
// therefore serves every answering family.
const std::string artistsReply = R"({"artists":["林俊杰","陈奕迅"]})";

using Fake = std::function<ScriptedReply(const RecordedRequest&)>;

// Looks at top-level fields of the parsed body, so a name quoted inside a prompt doesn't count. A
// body that doesn't parse, such as the empty one of a GET, gives false.
bool hasField(const RecordedRequest& r, std::string_view name) {
    auto doc = json::parseDocument(r.body);
    return doc && doc->find(name);
}

// The message is inserted as raw JSON, so the caller passes a complete object and not plain text.
// This lets a fake give content as a string, as a list of chunks, or leave the answer in another
// field.
ScriptedReply openAiWith(std::string message) {
    return ScriptedReply::json(200, R"({"id":"c","object":"chat.completion","choices":[{"index":0,"message":)" +
                                        message + R"(,"finish_reason":"stop"}]})");
}

// Needed because the answers contain double quotes, which would end the surrounding JSON string
// early if they were pasted in unescaped.
std::string quotedText(std::string_view text) {
    std::string out;
    json::appendQuoted(out, text);
    return out;
}

// Bearer with the key, or the provider's 401.
bool bearerOk(const RecordedRequest& r) { return r.header("Authorization") == "Bearer " + std::string(key); }

// Azure OpenAI, deployment form: the key in "api-key", a Bearer key refused,
// no api-version a 404, and no model list beside the deployment.
Fake azure() {
    return [](const RecordedRequest& r) {
        const std::string chat = "/openai/deployments/gpt4o/chat/completions";
        // A request for a model list lands here as well, since its path doesn't start with the
        // deployment's chat path.
        if (!r.target.starts_with(chat)) return ScriptedReply::json(404, R"({"error":{"code":"404","message":"Resource not found"}})");
        if (r.target.find("api-version=2024-10-21") == std::string::npos)
            return ScriptedReply::json(404, R"({"error":{"code":"404","message":"Resource not found"}})");
        // An Authorization header is refused even when "api-key" is right, so sending both headers
        // to be on the safe side fails too.
        if (r.has("Authorization") || r.header("api-key") != key) {
            return ScriptedReply::json(401, R"({"error":{"code":"401","message":"Access denied due to invalid )"
                                            R"(subscription key or wrong API endpoint."}})");
        }
        return ScriptedReply::openAiText(answer);
    };
}

// DashScope with a Qwen3 open model: every non-streaming call without
// "enable_thinking": false is refused.
Fake dashScope() {
    return [](const RecordedRequest& r) {
        // Answered before the key is looked at, so the list succeeds without proving that the key
        // works; the chat path below is what checks it.
        if (r.method == "GET" && r.target == "/compatible-mode/v1/models")
            return ScriptedReply::json(200, R"({"object":"list","data":[{"id":"qwen3-8b","object":"model"}]})");
        if (r.target != "/compatible-mode/v1/chat/completions" || !bearerOk(r))
            return ScriptedReply::json(401, R"({"error":{"code":"invalid_api_key","message":"Incorrect API key provided."}})");
        // A match on exact text: the field must be present, false, and written without a space
        // after the colon. Leaving it out is refused just like true.
        if (r.body.find(R"("enable_thinking":false)") == std::string::npos) {
            // "param" is null here, so the name of the field to change can be learned only from
            // the message. One refusal and one corrected call make the two calls expected in the
            // table.
            return ScriptedReply::json(
                400, R"({"error":{"code":"invalid_parameter_error","param":null,"message":"parameter.enable_thinking )"
                     R"(must be set to false for non-streaming calls","type":"invalid_request_error"},"id":"chatcmpl-1",)"
                     R"("request_id":"r-1"})");
        }
        return ScriptedReply::openAiText(answer);
    };
}

// A local server with a thinking model: 200, empty content, finish "stop",
// the whole answer in the reasoning field named `field`.
Fake localThinking(std::string field) {
    // Captured by value, because the returned handler outlives this call and its parameter.
    return [field](const RecordedRequest& r) {
        if (r.method == "GET") return ScriptedReply::json(200, R"({"object":"list","data":[{"id":"qwen3:8b"}]})");
        // The reasoning opens with a sentence before the list, so the relay has to find the list
        // inside prose. With "finish_reason" at "stop" there is no sign of a short budget, and a
        // larger one would not help.
        return openAiWith(R"({"role":"assistant","content":"",")" + field + R"(":)" + quotedText("好的，选两位。" + answer) +
                          "}");
    };
}

// Mistral with Magistral: content as chunks, unknown fields refused with 422.
Fake mistral() {
    return [](const RecordedRequest& r) {
        if (r.method == "GET") return ScriptedReply::json(200, R"({"object":"list","data":[{"id":"magistral-small-latest"}]})");
        auto doc = json::parseDocument(r.body);
        // The usual body has exactly these four fields and passes. A change that added a
        // provider-specific field to every first call would get 422 here.
        for (const auto& [name, value] : doc->members()) {
            if (name != "model" && name != "messages" && name != "max_tokens" && name != "temperature") {
                return ScriptedReply::json(
                    422, R"({"object":"error","message":{"detail":[{"type":"extra_forbidden","loc":["body",")" + name +
                             R"("],"msg":"Extra inputs are not permitted"}]},"type":"invalid_request_error"})");
            }
        }
        // The thinking chunk holds a list of its own with 孙燕姿, an offered name, so mistaking it
        // for the answer would give a believable but wrong result. The answer is cut across two
        // text chunks, `["林俊杰",` and ` "陈奕迅"]`; neither is valid JSON alone, so they must be
        // joined before parsing.
        return openAiWith(R"({"role":"assistant","content":[{"type":"thinking","thinking":[{"type":"text","text":)" +
                          quotedText("也许 [\"孙燕姿\"]") + R"(}]},{"type":"text","text":"[\"林俊杰\","},)"
                                                       R"({"type":"text","text":" \"陈奕迅\"]"}]})");
    };
}

// Gemini's OpenAI-compatible endpoint: the first call meets a per-minute 429
// with its wait in the body; thinking eats a small max_tokens; ids carry
// "models/".
Fake gemini() {
    // std::function copies its lambda, and a plain counter would be copied with it. The shared
    // pointer keeps one count for all copies of this fake.
    auto calls = std::make_shared<std::atomic<int>>(0);
    return [calls](const RecordedRequest& r) {
        // The id is listed as "models/gemini-2.5-flash" while the owner configures
        // "gemini-2.5-flash". The connection check must take them for the same model or it would
        // warn about a model that exists.
        if (r.method == "GET" && r.target == "/v1beta/openai/models") {
            return ScriptedReply::json(200, R"({"object":"list","data":[{"id":"models/gemini-2.5-flash","object":"model",)"
                                            R"("owned_by":"google"}]})");
        }
        if (r.target != "/v1beta/openai/chat/completions") return ScriptedReply::json(404, "[]");
        // A bad key comes as 400 inside an array, not as 401 with an object, so neither the status
        // nor the outer shape can be relied on.
        if (!bearerOk(r))
            return ScriptedReply::json(400, R"([{"error":{"code":400,"message":"API key not valid.","status":"INVALID_ARGUMENT"}}])");
        // Counted after the path and key checks, so only a well-formed chat call uses up the 429.
        // Later calls, the connection check's included, no longer meet it.
        if (++*calls == 1) {
            return ScriptedReply::json(
                429, R"([{"error":{"code":429,"message":"You exceeded your current quota.","status":"RESOURCE_EXHAUSTED",)"
                     R"("details":[{"@type":"type.googleapis.com/google.rpc.QuotaFailure","violations":[{"quotaId":)"
                     R"("GenerateRequestsPerMinutePerProjectPerModel-FreeTier"}]},{"@type":)"
                     R"("type.googleapis.com/google.rpc.RetryInfo","retryDelay":"1s"}]}}])");
        }
        auto doc = json::parseDocument(r.body);
        const json::Value* budget = doc->find("max_tokens");
        // Traced through the first station request: call 1 gets the 429, call 2 sends 500 and
        // falls in here, call 3 sends 4096 and is answered. That is the 3 in the table. A body
        // with no max_tokens would be answered too.
        if (budget && std::stoll(budget->text()) < 1000) {
            // The message has no content field at all, a third way to say "no answer" beside the
            // empty string and null.
            return ScriptedReply::json(200, R"({"choices":[{"index":0,"message":{"role":"assistant"},)"
                                            R"("finish_reason":"length"}],"object":"chat.completion"})");
        }
        return ScriptedReply::openAiText(answer);
    };
}

// Anthropic: one 529 overloaded_error, then answers; the model list comes
// 20 a page and the model asked for is on the second.
Fake anthropic() {
    auto calls = std::make_shared<std::atomic<int>>(0);
    return [calls](const RecordedRequest& r) {
        // The key check comes before everything else, so listing models needs the key as well as
        // chatting.
        if (r.header("x-api-key") != key) {
            return ScriptedReply::json(401, R"({"type":"error","error":{"type":"authentication_error",)"
                                            R"("message":"invalid x-api-key"}})");
        }
        if (r.method == "GET" && r.target.starts_with("/v1/models")) {
            // The cursor is the last_id of the first page. A relay that ignored has_more would see
            // claude-0 to claude-19 and report claude-22 as unknown.
            const bool second = r.target.find("after_id=claude-19") != std::string::npos;
            std::string data;
            // Ids 0 to 19 make the first page and 20 to 24 the second; the conditional puts commas
            // between entries and none before the first.
            for (int i = second ? 20 : 0; i < (second ? 25 : 20); ++i)
                data += (data.empty() ? "" : ",") + std::string(R"({"type":"model","id":"claude-)") + std::to_string(i) + "\"}";
            // has_more and last_id must agree with the loop above: 19 with true leads to the next
            // page, 24 with false ends the walk.
            return ScriptedReply::json(200, R"({"data":[)" + data + R"(],"has_more":)" + (second ? "false" : "true") +
                                                R"(,"first_id":"x","last_id":"claude-)" +
                                                std::to_string(second ? 24 : 19) + "\"}");
        }
        // Pages of the model list return earlier and don't count, so the 529 is kept for the first
        // chat call whatever was listed before it.
        if (++*calls == 1) {
            return ScriptedReply::json(529, R"({"type":"error","error":{"type":"overloaded_error","message":"Overloaded"}})");
        }
        return ScriptedReply::anthropicText(answer);
    };
}

// Zhipu GLM at /api/paas/v4: an owner who types the base address is offered
// the endpoint after the version segment.
Fake glm() {
    return [](const RecordedRequest& r) {
        // The list sits beside the version segment, so it can be found from the typed base address
        // even though posting a chat to that address gives 404.
        if (r.method == "GET" && r.target == "/api/paas/v4/models")
            return ScriptedReply::json(200, R"({"object":"list","data":[{"id":"glm-4-flash"}]})");
        if (r.target != "/api/paas/v4/chat/completions")
            return ScriptedReply::json(404, R"({"timestamp":"x","status":404,"error":"Not Found","path":"/"})");
        return ScriptedReply::openAiText(answer);
    };
}

// Providers that only fail, each in its own shape.
Fake failing(int status, std::string body, std::shared_ptr<std::atomic<int>> chatCalls = nullptr) {
    return [status, body, chatCalls](const RecordedRequest& r) {
        // The list call succeeds but is empty, so the provider's words that the connection check
        // must show can come only from a chat call.
        if (r.method == "GET") return ScriptedReply::json(200, R"({"object":"list","data":[]})");
        if (chatCalls) ++*chatCalls;
        return ScriptedReply::json(status, body);
    };
}

// One row of the table. `said` decides which half of the test applies: empty means the family must
// answer, anything else means it must fail with those words. Rows are filled by position, so a row
// that needs a later field passes empty strings for those before it, and new fields belong at the
// end with a default.
struct Family {
    // More than a label for failures: the test picks out the Azure row by this text for extra
    // checks, so renaming that row would silently skip them.
    std::string name;
    std::string provider;  // "openai" or "anthropic"
    std::string path;      // of the chat endpoint, query included
    // Pasted unescaped into JSON in the check request and in the expected body, so it must not
    // contain quotes or backslashes.
    std::string model;
    Fake fake;
    // Upstream calls for the first station request: at most three, plus one
    // transient retry where the fake sends a transient failure.
    std::size_t firstCalls;
    std::string checkUrl = "";  // what the owner types; the endpoint when empty
    std::string said = "";      // the provider's words, for failing families
    std::string notInLog = "";  // a log line that must not appear
    std::vector<std::string> logHas = {};  // the adaptation, retry or reading it took
};

TEST(ProviderFamilies, EachGetsItsAnswerOrSaysWhyInItsOwnWords) {
    // Several failing rows are near misses of cases that are retried. vLLM's message names both
    // budget fields, yet 300 input tokens plus 500 exceed 512, so switching names can't help.
    // OpenAI's "insufficient_quota" and Gemini's PerDay quota are both 429 and must not be waited
    // out, although the daily one carries a retryDelay of "1s"; the PerMinute one in gemini() is.
    // xAI's message repeats the key, which must come out as "***".
    const Family families[] = {
        {"Azure deployment", "openai", "/openai/deployments/gpt4o/chat/completions?api-version=2024-10-21", "gpt-4o",
         azure(), 1, "/openai/deployments/gpt4o/chat/completions/?api-version=2024-10-21"},
        {"DashScope Qwen3", "openai", "/compatible-mode/v1/chat/completions", "qwen3-8b", dashScope(), 2,
         "/compatible-mode/v1", "", "", {"AI 模型 qwen3-8b 要求关闭 enable_thinking，加上 \"enable_thinking\": false 重试"}},
        {"LM Studio", "openai", "/v1/chat/completions", "qwen3:8b", localThinking("reasoning_content"), 1, "", "", "",
         {"AI 模型 qwen3:8b 的答案只写在了推理内容里，从推理内容中读取"}},
        {"Ollama", "openai", "/v1/chat/completions", "qwen3:8b", localThinking("reasoning"), 1, "", "", "",
         {"AI 模型 qwen3:8b 的答案只写在了推理内容里，从推理内容中读取"}},
        {"Mistral Magistral", "openai", "/v1/chat/completions", "magistral-small-latest", mistral(), 1},
        {"Gemini", "openai", "/v1beta/openai/chat/completions", "gemini-2.5-flash", gemini(), 3, "/v1beta/openai", "",
         "", {"AI 上游暂时不可用（HTTP 429），1000 毫秒后重试一次", "AI 模型 gemini-2.5-flash 的输出额度被推理用完，没有答案，加大额度到 4096 重试"}},
        {"Anthropic", "anthropic", "/v1/messages", "claude-22", anthropic(), 2, "", "", "",
         {"AI 上游暂时不可用（HTTP 529），1000 毫秒后重试一次"}},
        {"GLM", "openai", "/api/paas/v4/chat/completions", "glm-4-flash", glm(), 1, "/api/paas/v4"},
        {"OpenRouter error in 200", "openai", "/api/v1/chat/completions", "x/y",
         failing(200, R"({"error":{"message":"Provider returned error","code":502,"metadata":{"provider_name":"Z"}}})"),
         1, "", "Provider returned error"},
        {"OpenRouter error in the choice", "openai", "/api/v1/chat/completions", "x/y",
         failing(200, R"({"id":"gen-1","choices":[{"index":0,"error":{"message":"Upstream idle timeout","code":502},)"
                      R"("finish_reason":"error","message":{"role":"assistant","content":""}}]})"),
         1, "", "Upstream idle timeout"},
        {"vLLM context length", "openai", "/v1/chat/completions", "Qwen/Qwen3-8B",
         failing(400, R"({"object":"error","message":"'max_tokens' or 'max_completion_tokens' is too large: 500. This )"
                      R"(model's maximum context length is 512 tokens and your request has 300 input tokens )"
                      R"((500 > 512 - 300).","type":"BadRequestError","param":null,"code":400})"),
         1, "", "'max_tokens' or 'max_completion_tokens' is too large: 500.", "改用 max_completion_tokens",
         {"AI 模型 Qwen/Qwen3-8B 的提示词超出了上下文长度，这不是参数问题，不再重试"}},
        {"xAI bad key", "openai", "/v1/chat/completions", "grok-3",
         failing(400, R"({"code":"Client specified an invalid argument","error":"Incorrect API key provided: test-key. )"
                      R"(You can obtain an API key from the console."})"),
         1, "", "Incorrect API key provided: ***."},
        {"SiliconFlow unknown model", "openai", "/v1/chat/completions", "Qwen/None",
         failing(400, R"({"code":20012,"message":"Model does not exist. Please check it carefully.","data":null})"), 1,
         "", "Model does not exist."},
        {"Cloudflare bad token", "openai", "/client/v4/accounts/abc/ai/v1/chat/completions", "@cf/meta/llama",
         failing(401, R"({"result":null,"success":false,"errors":[{"code":10000,"message":"Authentication error"}],)"
                      R"("messages":[]})"),
         1, "", "Authentication error"},
        {"OpenAI no credit", "openai", "/v1/chat/completions", "gpt-4o",
         failing(429, R"({"error":{"message":"You exceeded your current quota, please check your plan and billing )"
                      R"(details.","type":"insufficient_quota","param":null,"code":"insufficient_quota"}})"),
         1, "", "You exceeded your current quota", "重试一次"},
        {"Gemini daily quota", "openai", "/v1beta/openai/chat/completions", "gemini-2.5-pro",
         failing(429, R"([{"error":{"code":429,"message":"Quota exceeded for metric: generate_content_free_tier_requests",)"
                      R"("status":"RESOURCE_EXHAUSTED","details":[{"@type":"type.googleapis.com/google.rpc.QuotaFailure",)"
                      R"("violations":[{"quotaId":"GenerateRequestsPerDayPerProjectPerModel-FreeTier"}]},)"
                      R"({"@type":"type.googleapis.com/google.rpc.RetryInfo","retryDelay":"1s"}]}}])"),
         1, "", "Quota exceeded for metric", "重试一次"},
    };
    // Each family gets its own fake and its own service, so nothing learned about one model can
    // help or spoil the next.
    for (const Family& f : families) {
        SCOPED_TRACE(f.name);
        FakeModelServer model;
        model.setHandler(f.fake);
        // Twenty seconds leaves ample room for the 1,000 ms wait before a transient retry.
        Service svc(aiEnv(model, {{"AI_API_URL", model.url(f.path)},
                                  {"AI_MODEL", f.model},
                                  {"AI_PROVIDER", f.provider},
                                  {"AI_TIMEOUT_MS", "20000"}}));
        ASSERT_TRUE(svc.started()) << svc.log();
        const bool answers = f.said.empty();

        HttpReply first = postJson(svc, artistsPath, stationBody);
        // Read before the second request and the connection check, which add to the same count.
        const std::size_t firstCalls = model.requestCount();
        if (answers) {
            EXPECT_EQ(first.status, 200) << first.body << svc.log();
            EXPECT_EQ(first.body, artistsReply) << svc.log();
            // One more where the fake sent a transient failure.
            EXPECT_EQ(firstCalls, f.firstCalls) << svc.log();
            // Gemini goes from 3 calls to 4, for example: the fake's 429 is spent and the larger
            // budget is remembered, so a single call is enough.
            HttpReply second = postJson(svc, artistsPath, stationBody);
            EXPECT_EQ(second.body, artistsReply);
            EXPECT_EQ(model.requestCount(), firstCalls + 1) << "what was learned is used at once";
        } else {
            // This holds also for the two OpenRouter rows, where the provider sends 200 with an
            // error inside: the relay must look into the body and not trust the status.
            EXPECT_EQ(first.status, 502) << first.body;
            EXPECT_TRUE(first.body.starts_with(R"({"error":"AI 上游请求失败)")) << first.body;
            EXPECT_EQ(firstCalls, f.firstCalls) << "nothing retried" << svc.log();
            // The provider's words are looked for in the log because the client's body is checked
            // just for its general opening.
            EXPECT_TRUE(svc.waitForLog(f.said)) << svc.log();
        }
        // The first body any provider sees is the one every model is first asked with.
        const std::string sent = model.requests().front().body;
        // An exact match on the text, so field order and spacing count: max_tokens, messages,
        // model, then temperature. Changing the JSON writer's order or adding a field to the first
        // call breaks this for every family.
        EXPECT_TRUE(sent.starts_with(R"({"max_tokens":500,"messages":[{"content":")")) << sent;
        // The ending differs by provider: an Anthropic body stops after the model, an OpenAI one
        // goes on with a temperature of 0.7.
        EXPECT_TRUE(sent.ends_with(f.provider == "anthropic" ? R"("model":")" + f.model + "\"}"
                                                             : R"("model":")" + f.model + R"(","temperature":0.7})"))
            << sent;

        // The connection check, from what the owner typed, then from the one
        // suggestion it gives.
        auto check = [&](const std::string& url) {
            // Provider, address, key and model all travel in the request, so the check tests what
            // is typed in the settings page and not what the service was started with.
            return postJson(svc, "/api/config/test-ai",
                            R"({"provider":")" + f.provider + R"(","apiUrl":")" + url + R"(","apiKey":")" +
                                std::string(key) + R"(","model":")" + f.model + R"("})");
        };
        HttpReply checked = check(model.url(f.checkUrl.empty() ? f.path : f.checkUrl));
        // Rows with no checkUrl type the endpoint itself and need no suggestion; failing rows have
        // none to expect.
        if (answers && !f.checkUrl.empty()) {
            // The suggestion must equal the working endpoint exactly. GLM's "/api/paas/v4" gains
            // "/chat/completions", and Azure's address loses the slash before its query but keeps
            // api-version.
            EXPECT_EQ(field(checked, "suggestedApiUrl"), model.url(f.path)) << checked.body;
            // Replaces the earlier reply, so the assertions below judge the suggested address and
            // prove that following the suggestion works.
            checked = check(field(checked, "suggestedApiUrl"));
        }
        EXPECT_EQ(field(checked, "ok"), answers ? "true" : "false") << checked.body;
        if (answers) {
            // A model missing from the list is a warning inside a successful check, so "ok" alone
            // would not reveal it. Gemini's prefixed id and Anthropic's second page are where it
            // would wrongly appear.
            EXPECT_EQ(field(checked, "message").find("不在服务商的模型列表里"), std::string::npos) << checked.body;
        } else {
            EXPECT_NE(field(checked, "message").find(f.said), std::string::npos) << checked.body;
        }
        // The check received the key in its request, and the xAI fake also repeats it in its
        // error, so both ways of leaking it into the reply are covered.
        EXPECT_EQ(checked.body.find(key), std::string::npos) << checked.body;

        // Read after the connection checks, so the search for the key covers their entries as well
        // as those of the station requests.
        const std::string log = svc.log();
        EXPECT_EQ(log.find(key), std::string::npos) << log;
        // The prefix ties each text to the start of its message; what follows the text is left
        // open.
        for (const std::string& line : f.logHas) EXPECT_NE(log.find("[melvo] " + line), std::string::npos) << log;
        if (!f.notInLog.empty()) {
            EXPECT_EQ(log.find(f.notInLog), std::string::npos) << log;
        }
        // Goes over the retries and connection checks too, so a retry that added the new budget
        // field without removing the old one is caught in whichever call it happens.
        for (const RecordedRequest& r : model.requests()) {
            EXPECT_FALSE(hasField(r, "max_tokens") && hasField(r, "max_completion_tokens")) << r.body;
            if (f.name == "Azure deployment") {
                // Applies to every request of any method, so it also shows that no model list is
                // asked for beside the deployment.
                EXPECT_TRUE(r.target.starts_with("/openai/deployments/gpt4o/chat/completions")) << r.target;
                EXPECT_FALSE(r.has("Authorization"));
            }
        }
    }
}

// A local model loading after an idle unload: the owner's limit in
// config.json counts over AI_TIMEOUT_MS, and the log says why it may have
// timed out.
TEST(ProviderFamilies, TheOwnersLimitCountsAndALocalTimeOutSaysTheModelMayBeLoading) {
    FakeModelServer model;
    // No answer ever ends this request, so how long it takes depends on the relay's own limit.
    model.setDefault(ScriptedReply::of(ScriptedReply::Kind::hang));
    // The two limits are set far apart, 20 seconds in the environment and 1 second in config.json,
    // so the elapsed time tells which one was used.
    ConfigService s({{"AI_TIMEOUT_MS", "20000"}}, true,
                    {{"docs/config.json",
                      R"({"serverUrl":"","username":"","password":"","aiRecommendation":{"enabled":true,)"
                      R"("provider":"openai","apiUrl":")" + model.url() + R"(","apiKey":"test-key","model":"m",)"
                      R"("timeoutSeconds":1}})"}});
    // The steady clock doesn't jump when the system time is adjusted, which could otherwise
    // falsify the measurement.
    const auto started = std::chrono::steady_clock::now();
    HttpReply r = postJson(s.svc(), artistsPath, stationBody);
    const auto took = std::chrono::steady_clock::now() - started;
    EXPECT_EQ(r.status, 504) << r.body;
    EXPECT_EQ(r.body, errorBody("AI 上游请求超时"));
    // Five seconds lies between the two limits: the 1-second limit passes with four seconds to
    // spare on a slow machine, while the 20-second one can't.
    EXPECT_LT(took, std::chrono::seconds(5));
    // The match starts in the middle of the entry, at its colon, and runs to the line's end, so
    // the hint must close the message.
    EXPECT_TRUE(s.svc().waitForLog("：地址在本机或局域网，模型可能还在加载，可以把等待时间调长后再试\n")) << s.log();
}

// A thinking model whose whole answer sits in its reasoning: free
// suggestions take only the last list it wrote, never its drafts.
TEST(ProviderFamilies, FreeSuggestionsFromTheReasoningTakeOnlyItsLastList) {
    FakeModelServer model;
    // The draft is a complete, valid list too, so taking the first list, or merging all of them,
    // would let X by Y through.
    model.setDefault(openAiWith(
        R"({"role":"assistant","content":"","reasoning_content":)" +
        quotedText(R"(草稿：[{"title":"X","artist":"Y"}]。再想想，最后：[{"title":"A","artist":"B"},{"title":"C","artist":"D"}])") +
        "}"));
    Service svc(aiEnv(model));
    ASSERT_TRUE(svc.started()) << svc.log();
    // Five are asked for and the last list has two, so a relay that topped up a short list from
    // the draft would be caught.
    HttpReply r = postJson(svc, "/api/ai/recommendations", R"({"song":{"title":"T","artist":"S"},"count":5})");
    EXPECT_EQ(r.status, 200) << r.body;
    EXPECT_EQ(r.body, R"({"recommendations":[{"title":"A","artist":"B"},{"title":"C","artist":"D"}]})");
    // Reading the reasoning costs no further call to the model.
    EXPECT_EQ(model.requestCount(), 1u);
}

}  // namespace
}  // namespace melvo::testing
