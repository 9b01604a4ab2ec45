// The readings of a 2xx reply's bytes. Input: one byte whose low bit picks
// the form, then the body. Properties: an event stream that is read becomes
// one JSON document of its form, whose answer is the stream's text; the
// reading of the bytes, the verdict on them and the refusal words never fail.
#include "chat_api/refusal_words.hpp"
#include "chat_api/reply_reading.hpp"
#include "chat_api/reply_verdict.hpp"
#include "chat_api/streamed_reply.hpp"
#include "chat_api/upstream_reply.hpp"
#include "core/json_reader.hpp"
#include "core/text.hpp"
#include "fuzz_check.hpp"

using namespace melvo;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    const WireFormat& format = *wireFormats()[data[0] & 1];
    const std::string_view body = fuzz::asText(data + 1, size - 1);

    if (auto stream = readEventStream(body)) {
        const std::string assembled = asReplyBody(*stream);
        FUZZ_CHECK(json::parseDocument(assembled).ok());
        if (!stream->errorBody && !trimSpace(stream->text).empty()) {
            const WireFormat& itsForm = wireFormatFor(stream->form == StreamedReply::Form::anthropic ? Provider::anthropic
                                                                                                     : Provider::openAi);
            FUZZ_CHECK(readModelAnswer(assembled, itsForm).text == stream->text);
        }
    }
    const ReplyBytes bytes = readReplyBytes({{"Content-Type", "text/event-stream"}}, std::string(body), format);
    (void)judgeReply(200, bytes.body, bytes.unusable, format);
    const ReplyBytes plain = readReplyBytes({}, std::string(body), format);
    (void)judgeReply(200, plain.body, plain.unusable, format);
    for (int status : {200, 400, 402, 429, 503}) (void)classifyRefusal(status, body);
    (void)providerStatusFailure(body);
    (void)isNativeLocalServerReply(body);
    return 0;
}
