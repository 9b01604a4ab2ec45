// The OpenAI-compatible form (chat completions): "Authorization: Bearer",
// or "api-key" for a deployment address; the answer in the first choice's
// message.
#include "chat_api/wire_format.hpp"
#include "core/json_binder.hpp"
#include "core/text.hpp"
#include "core/url.hpp"
#include "reply_text/reasoning.hpp"

namespace melvo {

namespace {

using Kind = json::Value::Kind;

constexpr std::string_view openAiName = "OpenAI 兼容";
constexpr std::string_view causeOpenAiForm = "回复是 OpenAI 兼容格式的：请把接口格式改成「OpenAI 兼容」";
constexpr std::string_view openAiTemperature = "0.7";

// A message's content as text: a string, or the text parts of an array
// joined (thinking parts skipped); empty for anything else.
std::string contentText(const json::Value* content) {
    if (!content) return {};
    if (content->kind() == Kind::String) return content->text();
    std::string out;
    if (content->kind() != Kind::Array) return out;
    for (const json::Value& part : content->items()) {
        if (part.kind() == Kind::String) {
            out += part.text();
            continue;
        }
        const std::string_view type = json::stringMatching(&part, "type");
        if (!type.empty() && type != "text" && type != "output_text") continue;
        out += json::stringMatching(&part, "text");
    }
    return out;
}

class OpenAiFormat final : public WireFormat {
public:
    Provider provider() const override { return Provider::openAi; }
    std::string_view displayName() const override { return openAiName; }

    // Written in field order (which is also key order).
    json::Value requestBody(std::string_view prompt, std::string_view model,
                            const ModelQuirks::Learned& learned) const override {
        auto message = json::Value::record({{"content", json::Value(prompt)}, {"role", json::Value("user")}});
        // Never both names: some providers refuse a body that carries the two.
        auto body = json::Value::record({
            {learned.useMaxCompletionTokens ? "max_completion_tokens" : "max_tokens",
             json::Value(maxTokensFor(learned))},
            {"messages", json::Value::array({std::move(message)})},
            {"model", json::Value(model)},
        });
        if (learned.streamReply) body.set("stream", json::Value(true));
        if (!learned.omitTemperature)
            body.set("temperature", json::Value::numberLiteral(std::string(openAiTemperature)));
        if (learned.disableThinking) body.set("enable_thinking", json::Value(false));
        return body;
    }

    void addKeyHeaders(ClientRequest& r, std::string_view apiUrl, std::string_view apiKey) const override {
        if (apiKey.empty()) return;
        if (usesApiKeyHeader(apiUrl)) {
            r.headers.emplace_back("api-key", std::string(apiKey));
        } else {
            r.headers.emplace_back("Authorization", "Bearer " + std::string(apiKey));
        }
    }
    bool adaptsToRefusedParameters() const override { return true; }

    std::string_view endpointPath() const override { return "/v1/chat/completions"; }
    std::string_view endpointName() const override { return "/chat/completions"; }
    // Providers version their paths differently: any path ending in
    // "/chat/completions" counts.
    bool isEndpointPath(std::string_view path) const override { return path.ends_with(endpointName()); }
    bool modelListPages() const override { return false; }

    // "choices" an array of objects whose "message", where present, is an
    // object whose "content", where present, is a string or an array of parts.
    bool hasReplyShape(const json::Value& v) const override {
        const json::Value* choices = v.isObject() ? json::memberMatching(v, "choices") : nullptr;
        if (!choices || choices->kind() != Kind::Array) return false;
        for (const json::Value& choice : choices->items()) {
            if (!choice.isObject()) return false;
            const json::Value* message = json::memberMatching(choice, "message");
            if (!message || message->isNull()) continue;
            if (!message->isObject()) return false;
            const json::Value* content = json::memberMatching(*message, "content");
            if (content && !content->isNull() && content->kind() != Kind::String && content->kind() != Kind::Array)
                return false;
        }
        return true;
    }
    std::string_view replyInThisFormCause() const override { return causeOpenAiForm; }

    ModelAnswer answer(const json::Value& reply) const override {
        // A choice of another shape anywhere means the body is not a reply.
        if (!hasReplyShape(reply)) return {};
        const json::Value* choices = json::memberMatching(reply, "choices");
        if (choices->items().empty()) return {};
        const json::Value& first = choices->items().front();
        const json::Value* message = json::memberMatching(first, "message");
        if (!message || !message->isObject()) return {};
        ModelAnswer answer{contentText(json::memberMatching(*message, "content"))};
        if (!trimSpace(answer.text).empty() || json::stringMatching(&first, "finish_reason") == "length")
            return answer;
        for (std::string_view name : {std::string_view("reasoning_content"), std::string_view("reasoning")}) {
            if (std::string_view text = json::stringMatching(message, name); !trimSpace(text).empty())
                return {std::string(text), true};
        }
        return answer;
    }

    // The first choice's "finish_reason" is "length" and its message
    // "content" is absent, null, or blank once reasoning is taken out
    // (reasoning may sit in "reasoning_content" or "reasoning" beside it).
    bool stoppedEmpty(const json::Value& reply) const override {
        if (!reply.isObject()) return false;
        const json::Value* choices = json::memberMatching(reply, "choices");
        if (!choices || choices->kind() != Kind::Array || choices->items().empty()) return false;
        const json::Value& first = choices->items().front();
        if (json::stringMatching(&first, "finish_reason") != "length") return false;
        const json::Value* message = json::memberMatching(first, "message");
        const json::Value* content = message ? json::memberMatching(*message, "content") : nullptr;
        if (!content || content->isNull()) return true;
        return (content->kind() == Kind::String || content->kind() == Kind::Array) &&
               trimSpace(stripReasoning(contentText(content))).empty();
    }
};

}  // namespace

bool usesApiKeyHeader(std::string_view url) {
    auto parsed = parseHttpUrl(url);
    if (!parsed) return false;
    const std::string path = asciiLower(parsed->path);
    if (path.find("/openai/v1/") != std::string::npos || path.ends_with("/openai/v1")) return false;
    return path.find("/openai/deployments/") != std::string::npos ||
           asciiLower(parsed->query).find("api-version=") != std::string::npos;
}

const WireFormat& openAiFormat() {
    static const OpenAiFormat format;
    return format;
}

}  // namespace melvo
