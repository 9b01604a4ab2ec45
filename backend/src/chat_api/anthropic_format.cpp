// Anthropic's form (messages): "x-api-key" and "anthropic-version"; the
// answer in the first text block; a model list that comes in pages.
#include "chat_api/wire_format.hpp"
#include "core/json_binder.hpp"
#include "core/text.hpp"
#include "reply_text/reasoning.hpp"

namespace melvo {

namespace {

constexpr std::string_view anthropicName = "Anthropic";
constexpr std::string_view anthropicVersion = "2023-06-01";
constexpr std::string_view causeAnthropicForm = "回复是 Anthropic 格式的：请把接口格式改成「Anthropic」";

class AnthropicFormat final : public WireFormat {
public:
    Provider provider() const override { return Provider::anthropic; }
    std::string_view displayName() const override { return anthropicName; }

    // Written in field order (which is also key order). The output budget is
    // always "max_tokens"; no temperature is sent.
    json::Value requestBody(std::string_view prompt, std::string_view model,
                            const ModelQuirks::Learned& learned) const override {
        auto message = json::Value::record({{"content", json::Value(prompt)}, {"role", json::Value("user")}});
        auto body = json::Value::record({
            {"max_tokens", json::Value(maxTokensFor(learned))},
            {"messages", json::Value::array({std::move(message)})},
            {"model", json::Value(model)},
        });
        if (learned.streamReply) body.set("stream", json::Value(true));
        return body;
    }

    void addKeyHeaders(ClientRequest& r, std::string_view, std::string_view apiKey) const override {
        if (!apiKey.empty()) r.headers.emplace_back("x-api-key", std::string(apiKey));
        r.headers.emplace_back("anthropic-version", std::string(anthropicVersion));
    }
    bool adaptsToRefusedParameters() const override { return false; }

    std::string_view endpointPath() const override { return "/v1/messages"; }
    std::string_view endpointName() const override { return "/messages"; }
    bool isEndpointPath(std::string_view path) const override { return path.ends_with(endpointPath()); }
    bool modelListPages() const override { return true; }

    // "content" an array.
    bool hasReplyShape(const json::Value& reply) const override {
        const json::Value* content = reply.isObject() ? json::memberMatching(reply, "content") : nullptr;
        return content && content->kind() == json::Value::Kind::Array;
    }
    std::string_view replyInThisFormCause() const override { return causeAnthropicForm; }

    // A thinking block may come first; the answer is the first text block.
    ModelAnswer answer(const json::Value& reply) const override {
        const json::Value* content = reply.isObject() ? json::memberMatching(reply, "content") : nullptr;
        if (!content || content->kind() != json::Value::Kind::Array) return {};
        for (const json::Value& block : content->items()) {
            if (std::string_view text = json::stringMatching(&block, "text"); !text.empty())
                return {std::string(text)};
        }
        return {};
    }

    // "stop_reason" is "max_tokens" and no "text" block holds an answer.
    bool stoppedEmpty(const json::Value& reply) const override {
        if (!reply.isObject() || json::stringMatching(&reply, "stop_reason") != "max_tokens") return false;
        const json::Value* content = json::memberMatching(reply, "content");
        if (content && content->kind() == json::Value::Kind::Array) {
            for (const json::Value& block : content->items()) {
                const std::string_view type = json::stringMatching(&block, "type");
                if ((type.empty() || type == "text") &&
                    !trimSpace(stripReasoning(json::stringMatching(&block, "text"))).empty())
                    return false;
            }
        }
        return true;
    }
};

}  // namespace

const WireFormat& anthropicFormat() {
    static const AnthropicFormat format;
    return format;
}

}  // namespace melvo
