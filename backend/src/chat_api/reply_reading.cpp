#include "chat_api/reply_reading.hpp"

#include "chat_api/refusal_words.hpp"
#include "chat_api/streamed_reply.hpp"
#include "chat_api/upstream_failure.hpp"
#include "reply_text/json_arrays.hpp"
#include "chat_api/upstream_reply.hpp"
#include "core/json_reader.hpp"
#include "core/text.hpp"

namespace melvo {

namespace {

constexpr std::string_view causeCompressed = "回复被压缩过（Content-Encoding），而请求没有要求压缩";
constexpr std::string_view causeNativeLocal =
    "这是本地模型服务自己的接口，不是 OpenAI 兼容接口：请改用同一主机和端口上的 /v1/chat/completions";
constexpr std::string_view causeStream = "流式回复（text/event-stream）的内容无法识别";
constexpr std::string_view causeNotJson = "回复不是 JSON";
constexpr std::string_view causeNotChat = "回复不是聊天接口的格式";
constexpr std::string_view causeAnthropicForm = "回复是 Anthropic 格式的：请把接口格式改成「Anthropic」";
constexpr std::string_view causeOpenAiForm = "回复是 OpenAI 兼容格式的：请把接口格式改成「OpenAI 兼容」";

using Headers = ReplyHeaders;

using Kind = json::Value::Kind;

bool arrayAt(const json::Value& v, std::string_view name) {
    const json::Value* m = json::memberMatching(v, name);
    return m && m->kind() == Kind::Array;
}

// "choices" an array of objects whose "message", where present, is an object
// whose "content", where present, is a string or an array of parts.
bool openAiChatShape(const json::Value& v) {
    if (!v.isObject() || !arrayAt(v, "choices")) return false;
    for (const json::Value& choice : json::memberMatching(v, "choices")->items()) {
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

bool anthropicChatShape(const json::Value& v) { return v.isObject() && arrayAt(v, "content"); }

}  // namespace

std::string_view contentTypeOf(const Headers& headers) { return replyHeader(headers, "Content-Type"); }

ReplyBytes readReplyBytes(const Headers& headers, std::string body, bool anthropic) {
    ReplyBytes out;
    const std::string_view coding = replyHeader(headers, "Content-Encoding");
    if (!coding.empty() && !asciiIEquals(coding, "identity")) {
        out.body = std::move(body);
        out.unusable = UnusableReply::compressed;
        return out;
    }
    if (isEventStreamType(contentTypeOf(headers)) || looksLikeEventStream(body)) {
        auto stream = readEventStream(body);
        if (!stream) {
            out.body = std::move(body);
            out.unusable = UnusableReply::streamNotUnderstood;
            return out;
        }
        out.streamed = true;
        body = asReplyBody(*stream);
    }
    out.body = std::move(body);
    auto doc = json::parseDocument(out.body);
    // A body of one line that is one document is its own first line: the
    // document answers the local server's test without a second parse.
    const auto nativeLocalServer = [&] {
        if (doc && trimSpace(out.body).find('\n') == std::string_view::npos) return isNativeLocalServerObject(*doc);
        return isNativeLocalServerReply(out.body);
    };
    if (!out.streamed && nativeLocalServer()) {
        out.unusable = UnusableReply::nativeLocalServer;
        return out;
    }
    if (!doc) {
        out.unusable = UnusableReply::notJson;
        return out;
    }
    out.doc = std::move(*doc);
    const json::ParsedText parsed(out.body, &*out.doc);
    if (isErrorReply(parsed) || providerStatusFailure(parsed)) return out;
    const bool openAiShape = openAiChatShape(*out.doc);
    const bool anthropicShape = anthropicChatShape(*out.doc);
    if (anthropic ? anthropicShape : openAiShape) return out;
    out.unusable = (anthropic ? openAiShape : anthropicShape) ? UnusableReply::otherForm : UnusableReply::notChat;
    return out;
}

std::string_view unusableReplyCause(UnusableReply why, bool anthropic) {
    switch (why) {
        case UnusableReply::none: return {};
        case UnusableReply::compressed: return causeCompressed;
        case UnusableReply::nativeLocalServer: return causeNativeLocal;
        case UnusableReply::streamNotUnderstood: return causeStream;
        case UnusableReply::notJson: return causeNotJson;
        case UnusableReply::notChat: return causeNotChat;
        case UnusableReply::otherForm: return anthropic ? causeOpenAiForm : causeAnthropicForm;
    }
    return {};
}

}  // namespace melvo
