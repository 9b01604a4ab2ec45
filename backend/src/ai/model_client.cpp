#include "ai/model_client.hpp"

#include "config/endpoint.hpp"
#include "core/json.hpp"
#include "core/json_reader.hpp"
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
json::Value upstreamBody(std::string_view prompt, const aiSettings& s, bool anthropic) {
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
struct openAIMessage {
    std::string Content;
};
void bindFields(json::FieldSet& f, openAIMessage& m) { f.field("content", m.Content); }

struct openAIChoice {
    openAIMessage Message;
};
void bindFields(json::FieldSet& f, openAIChoice& c) { f.field("message", c.Message); }

struct openAIReply {
    std::vector<openAIChoice> Choices;
};
void bindFields(json::FieldSet& f, openAIReply& r) { f.field("choices", r.Choices); }

struct anthropicBlock {
    std::string Text;
};
void bindFields(json::FieldSet& f, anthropicBlock& b) { f.field("text", b.Text); }

struct anthropicReply {
    std::vector<anthropicBlock> Content;
};
void bindFields(json::FieldSet& f, anthropicReply& r) { f.field("content", r.Content); }

ModelResult failure(upstreamError e) { return ModelResult{{}, std::move(e)}; }

}  // namespace

normalizedAI normalizeAIConfig(const aiSettings& s) {
    normalizedAI out{s, std::nullopt};
    out.settings.provider = s.provider == "anthropic" ? "anthropic" : "openai";
    httpUrl url = parseHttpUrl(s.apiUrl);
    if (url.problem != addressProblem::none) {
        out.error = upstreamErr(500, msgBadURL);
        return out;
    }
    if (s.apiKey.empty() || s.model.empty()) {
        out.error = upstreamErr(503, msgIncomplete);
        return out;
    }
    out.settings.apiUrl = std::move(url.normalized);
    return out;
}

upstreamRequest buildUpstreamRequest(const CallContext& ctx, std::string_view prompt, const aiSettings& s) {
    upstreamRequest out;
    const bool anthropic = s.provider == "anthropic";
    auto body = json::encode(upstreamBody(prompt, s, anthropic));
    if (!body) {
        out.error = upstreamErr(500, msgBodyEncoding);
        return out;
    }
    if (s.apiUrl.empty()) {
        out.error = upstreamErr(500, msgBadURL);
        return out;
    }
    ClientRequest& r = out.request;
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
    return out;
}

std::string extractContent(std::string_view body, bool anthropic) {
    if (anthropic) {
        anthropicReply reply;
        if (json::decodeDocument(body, reply) || reply.Content.empty()) return {};
        return reply.Content.front().Text;
    }
    openAIReply reply;
    if (json::decodeDocument(body, reply) || reply.Choices.empty()) return {};
    return reply.Choices.front().Message.Content;
}

asio::awaitable<ModelResult> callModel(const CallContext& ctx, httpClient& client, std::string_view prompt,
                                       const aiSettings& s) {
    normalizedAI norm = normalizeAIConfig(s);
    if (norm.error) co_return failure(std::move(*norm.error));
    upstreamRequest built = buildUpstreamRequest(ctx, prompt, norm.settings);
    if (built.error) co_return failure(std::move(*built.error));

    ClientReply reply = co_await client.send(std::move(built.request));
    using Outcome = ClientReply::Outcome;
    switch (reply.outcome) {
        case Outcome::timedOut: co_return failure(upstreamErr(504, msgTimeout));
        case Outcome::sendFailed:
            // A failure that raced with the caller's end still reports the end.
            if (ctx.ended()) co_return failure(upstreamErr(504, msgTimeout));
            co_return failure(upstreamErr(502, msgSendFailed));
        case Outcome::readFailed: co_return failure(upstreamErr(502, msgReadFailed));
        case Outcome::ok: break;
    }
    if (reply.status < 200 || reply.status > 299) {
        logf(logStatus, reply.status);
        co_return failure(upstreamErr(502, msgStatusFailed, reply.status));
    }
    co_return ModelResult{extractContent(reply.body, norm.settings.provider == "anthropic"), std::nullopt};
}

}  // namespace melvo
