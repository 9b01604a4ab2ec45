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

using Headers = ReplyHeaders;

}  // namespace

std::string_view contentTypeOf(const Headers& headers) { return replyHeader(headers, "Content-Type"); }

ReplyBytes readReplyBytes(const Headers& headers, std::string body, const WireFormat& format) {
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
    if (format.hasReplyShape(*out.doc)) return out;
    out.unusable =
        otherWireFormat(format).hasReplyShape(*out.doc) ? UnusableReply::otherForm : UnusableReply::notChat;
    return out;
}

ReplyBytes readRefusalBytes(std::string body) {
    ReplyBytes out;
    out.body = std::move(body);
    if (auto doc = json::parseDocument(out.body)) out.doc = std::move(*doc);
    return out;
}

std::string_view unusableReplyCause(UnusableReply why, const WireFormat& format) {
    switch (why) {
        case UnusableReply::none: return {};
        case UnusableReply::compressed: return causeCompressed;
        case UnusableReply::nativeLocalServer: return causeNativeLocal;
        case UnusableReply::streamNotUnderstood: return causeStream;
        case UnusableReply::notJson: return causeNotJson;
        case UnusableReply::notChat: return causeNotChat;
        case UnusableReply::otherForm: return otherWireFormat(format).replyInThisFormCause();
    }
    return {};
}

}  // namespace melvo
