#include "ai/model_client.hpp"

#include "core/url.hpp"
#include "core/json.hpp"
#include "core/json_binder.hpp"
#include "core/json_writer.hpp"
#include "core/text.hpp"

namespace melvo {

namespace asio = boost::asio;

namespace {

constexpr std::string_view msgBadURL = "AI API 地址无效";
constexpr std::string_view msgIncomplete = "AI 服务端配置不完整";
constexpr std::string_view msgBodyEncoding = "AI 请求体构造失败";
constexpr std::string_view msgTimeout = "AI 上游请求超时";
constexpr std::string_view msgSendFailed = "AI 上游请求失败";
constexpr std::string_view msgReadFailed = "AI 上游响应读取失败";
constexpr std::string_view msgStatusFailed = "AI 上游请求失败: HTTP %d";
constexpr std::string_view logStatus = "AI 上游返回 HTTP %d";

constexpr std::string_view anthropicVersion = "2023-06-01";
constexpr std::int64_t maxTokens = 500;
constexpr std::string_view openAITemperature = "0.7";

// The request bodies, written in field order (which is also key order).
json::Value upstreamBody(std::string_view prompt, const AiSettings& s, bool anthropic) {
    auto message = json::Value::record({{"content", json::Value(prompt)}, {"role", json::Value("user")}});
    auto body = json::Value::record({
        {"max_tokens", json::Value(maxTokens)},
        {"messages", json::Value::array({std::move(message)})},
        {"model", json::Value(s.model)},
    });
    if (!anthropic) body.set("temperature", json::Value::numberLiteral(std::string(openAITemperature)));
    return body;
}

// Reply shapes; only the fields read are named.
struct OpenAiMessage {
    std::string content;
};
void bindFields(json::FieldSet& f, OpenAiMessage& m) { f.field("content", m.content); }

struct OpenAiChoice {
    OpenAiMessage message;
};
void bindFields(json::FieldSet& f, OpenAiChoice& c) { f.field("message", c.message); }

struct OpenAiReply {
    std::vector<OpenAiChoice> choices;
};
void bindFields(json::FieldSet& f, OpenAiReply& r) { f.field("choices", r.choices); }

struct AnthropicBlock {
    std::string text;
};
void bindFields(json::FieldSet& f, AnthropicBlock& b) { f.field("text", b.text); }

struct AnthropicReply {
    std::vector<AnthropicBlock> content;
};
void bindFields(json::FieldSet& f, AnthropicReply& r) { f.field("content", r.content); }

}  // namespace

Result<AiSettings, UpstreamError> normalizeAIConfig(const AiSettings& s) {
    AiSettings out = s;
    out.provider = s.provider == "anthropic" ? "anthropic" : "openai";
    auto url = parseHttpUrl(s.apiUrl);
    if (!url) return upstreamErr(500, msgBadURL);
    if (s.apiKey.empty() || s.model.empty()) return upstreamErr(503, msgIncomplete);
    out.apiUrl = std::move(url->normalized);
    return out;
}

Result<ClientRequest, UpstreamError> buildUpstreamRequest(const CallContext& ctx, std::string_view prompt,
                                                          const AiSettings& s) {
    const bool anthropic = s.provider == "anthropic";
    auto body = json::encode(upstreamBody(prompt, s, anthropic));
    if (!body) return upstreamErr(500, msgBodyEncoding);
    if (s.apiUrl.empty()) return upstreamErr(500, msgBadURL);
    ClientRequest r;
    r.method = "POST";
    r.url = s.apiUrl;
    r.body = std::move(*body);
    r.maxBody = maxModelReplyBytes;
    r.deadline = ctx.deadline;
    r.cancel = ctx.cancel;
    r.headers.emplace_back("Content-Type", "application/json");
    if (anthropic) {
        r.headers.emplace_back("x-api-key", s.apiKey);
        r.headers.emplace_back("anthropic-version", std::string(anthropicVersion));
    } else {
        r.headers.emplace_back("Authorization", "Bearer " + s.apiKey);
    }
    return r;
}

std::string extractContent(std::string_view body, bool anthropic) {
    if (anthropic) {
        AnthropicReply reply;
        if (json::decodeDocument(body, reply) || reply.content.empty()) return {};
        return reply.content.front().text;
    }
    OpenAiReply reply;
    if (json::decodeDocument(body, reply) || reply.choices.empty()) return {};
    return reply.choices.front().message.content;
}

asio::awaitable<ModelResult> callModel(const CallContext& ctx, HttpClient& client, std::string_view prompt,
                                       const AiSettings& s) {
    auto settings = normalizeAIConfig(s);
    if (!settings) co_return std::move(settings).error();
    auto built = buildUpstreamRequest(ctx, prompt, *settings);
    if (!built) co_return std::move(built).error();

    ClientReply reply = co_await client.send(std::move(*built));
    using Outcome = ClientReply::Outcome;
    switch (reply.outcome) {
        case Outcome::timedOut: co_return (upstreamErr(504, msgTimeout));
        case Outcome::sendFailed:
            // A failure that raced with the caller's end still reports the end.
            if (ctx.ended()) co_return (upstreamErr(504, msgTimeout));
            co_return (upstreamErr(502, msgSendFailed));
        case Outcome::readFailed: co_return (upstreamErr(502, msgReadFailed));
        case Outcome::ok: break;
    }
    if (reply.status < 200 || reply.status > 299) {
        logf(logStatus, reply.status);
        co_return (upstreamErr(502, msgStatusFailed, reply.status));
    }
    co_return extractContent(reply.body, settings->provider == "anthropic");
}

}  // namespace melvo
