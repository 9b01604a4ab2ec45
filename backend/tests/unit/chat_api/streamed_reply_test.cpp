#include "chat_api/streamed_reply.hpp"

#include <gtest/gtest.h>

#include "chat_api/upstream_reply.hpp"

namespace melvo {
namespace {

using Form = StreamedReply::Form;

TEST(EventStream, TypeAndShape) {
    EXPECT_TRUE(isEventStreamType("text/event-stream"));
    EXPECT_TRUE(isEventStreamType("Text/Event-Stream; charset=utf-8"));
    EXPECT_FALSE(isEventStreamType("application/json"));
    EXPECT_FALSE(isEventStreamType(""));
    EXPECT_TRUE(looksLikeEventStream("\n\ndata: {\"a\":1}\n\n"));
    EXPECT_TRUE(looksLikeEventStream("event: message_start\r\ndata: {}\r\n\r\n"));
    EXPECT_TRUE(looksLikeEventStream(": keep-alive\n\n"));
    EXPECT_FALSE(looksLikeEventStream("{\"choices\":[]}"));
    EXPECT_FALSE(looksLikeEventStream("database: x"));
    EXPECT_FALSE(looksLikeEventStream(""));
}

TEST(EventStream, ReadsEitherForm) {
    struct Case {
        const char* name;
        std::string body;
        Form form;
        std::string text;
        std::string reasoning;
        std::string stop;
        bool finished;
        std::optional<std::int64_t> input, output;
    };
    const Case cases[] = {
        {"OpenAI-style chunks to [DONE]",
         "data: {\"choices\":[{\"delta\":{\"role\":\"assistant\"}}]}\n\n"
         "data: {\"choices\":[{\"delta\":{\"content\":\"[\\\"林\"}}]}\n\n"
         "data: {\"choices\":[{\"delta\":{\"content\":\"俊杰\\\"]\"},\"finish_reason\":\"stop\"}]}\n\n"
         "data: {\"choices\":[],\"usage\":{\"prompt_tokens\":12,\"completion_tokens\":5}}\n\n"
         "data: [DONE]\n\n",
         Form::openAi, "[\"林俊杰\"]", "", "stop", true, 12, 5},
        {"CRLF lines, comments, reasoning deltas, no blank line at the end",
         ": OPENROUTER PROCESSING\r\n\r\n"
         "data: {\"choices\":[{\"delta\":{\"reasoning_content\":\"想一想\"}}]}\r\n\r\n"
         "data: {\"choices\":[{\"delta\":{\"content\":\"好\"},\"finish_reason\":\"length\"}]}",
         Form::openAi, "好", "想一想", "length", false, std::nullopt, std::nullopt},
        {"CR alone ends lines too", "data: {\"choices\":[{\"delta\":{\"content\":\"a\"}}]}\r\rdata: [DONE]\r\r",
         Form::openAi, "a", "", "", true, std::nullopt, std::nullopt},
        {"one event's data over two lines",
         "data: {\"choices\":[{\"delta\":\ndata: {\"content\":\"ab\"}}]}\n\n", Form::openAi, "ab", "", "", false,
         std::nullopt, std::nullopt},
        {"Anthropic events",
         "event: message_start\ndata: {\"type\":\"message_start\",\"message\":{\"usage\":{\"input_tokens\":9,\"output_tokens\":1}}}\n\n"
         "event: ping\ndata: {\"type\": \"ping\"}\n\n"
         "event: content_block_start\ndata: {\"type\":\"content_block_start\",\"index\":0,\"content_block\":{\"type\":\"thinking\",\"thinking\":\"\"}}\n\n"
         "event: content_block_delta\ndata: {\"type\":\"content_block_delta\",\"index\":0,\"delta\":{\"type\":\"thinking_delta\",\"thinking\":\"嗯\"}}\n\n"
         "event: content_block_delta\ndata: {\"type\":\"content_block_delta\",\"index\":1,\"delta\":{\"type\":\"text_delta\",\"text\":\"好\"}}\n\n"
         "event: message_delta\ndata: {\"type\":\"message_delta\",\"delta\":{\"stop_reason\":\"end_turn\"},\"usage\":{\"output_tokens\":7}}\n\n"
         "event: message_stop\ndata: {\"type\":\"message_stop\"}\n\n",
         Form::anthropic, "好", "嗯", "end_turn", true, 9, 7},
    };
    for (const Case& c : cases) {
        auto r = readEventStream(c.body);
        ASSERT_TRUE(r) << c.name;
        EXPECT_EQ(r->form, c.form) << c.name;
        EXPECT_EQ(r->text, c.text) << c.name;
        EXPECT_EQ(r->reasoning, c.reasoning) << c.name;
        EXPECT_EQ(r->stopReason, c.stop) << c.name;
        EXPECT_EQ(r->finished, c.finished) << c.name;
        EXPECT_EQ(r->inputTokens, c.input) << c.name;
        EXPECT_EQ(r->outputTokens, c.output) << c.name;
        EXPECT_FALSE(r->errorBody) << c.name;
    }
}

TEST(EventStream, AnErrorEventIsTheProvidersError) {
    const std::string anthropic =
        "event: message_start\ndata: {\"type\":\"message_start\",\"message\":{}}\n\n"
        "event: error\ndata: {\"type\":\"error\",\"error\":{\"type\":\"overloaded_error\",\"message\":\"Overloaded\"}}\n\n";
    auto r = readEventStream(anthropic);
    ASSERT_TRUE(r);
    ASSERT_TRUE(r->errorBody);
    EXPECT_EQ(upstreamErrorText(asReplyBody(*r)), "Overloaded");

    auto relay = readEventStream("data: {\"error\":{\"message\":\"当前分组 default 下对于模型 x 无可用渠道\"}}\n\n");
    ASSERT_TRUE(relay);
    EXPECT_EQ(upstreamErrorText(asReplyBody(*relay)), "当前分组 default 下对于模型 x 无可用渠道");

    auto inChoice = readEventStream("data: {\"choices\":[{\"error\":{\"message\":\"busy\"}}]}\n\n");
    ASSERT_TRUE(inChoice);
    EXPECT_EQ(upstreamErrorText(asReplyBody(*inChoice)), "busy");
}

TEST(EventStream, NotUnderstood) {
    for (std::string_view body : {"", "data: hello\n\n", "data: {\"id\":1}\n\n", "event: x\n\n", ": only a comment\n\n",
                                  "{\"choices\":[{\"message\":{\"content\":\"a\"}}]}"}) {
        EXPECT_FALSE(readEventStream(body)) << body;
    }
}

TEST(EventStream, WrittenAsTheFormsBody) {
    auto openAi = readEventStream(
        "data: {\"choices\":[{\"delta\":{\"reasoning_content\":\"r\",\"content\":\"x\"},\"finish_reason\":\"stop\"}],"
        "\"usage\":{\"prompt_tokens\":3,\"completion_tokens\":4}}\n\ndata: [DONE]\n\n");
    ASSERT_TRUE(openAi);
    EXPECT_EQ(asReplyBody(*openAi),
              R"({"choices":[{"finish_reason":"stop","message":{"content":"x","reasoning_content":"r"}}],)"
              R"("usage":{"prompt_tokens":3,"completion_tokens":4}})");
    EXPECT_EQ(readModelAnswer(asReplyBody(*openAi), wireFormatFor(Provider::openAi)).text, "x");

    auto anthropic = readEventStream(
        "data: {\"type\":\"content_block_delta\",\"delta\":{\"type\":\"text_delta\",\"text\":\"y\"}}\n\n"
        "data: {\"type\":\"message_delta\",\"delta\":{\"stop_reason\":\"max_tokens\"}}\n\n");
    ASSERT_TRUE(anthropic);
    EXPECT_EQ(asReplyBody(*anthropic), R"({"content":[{"text":"y","type":"text"}],"stop_reason":"max_tokens","usage":{}})");
    EXPECT_EQ(readModelAnswer(asReplyBody(*anthropic), wireFormatFor(Provider::anthropic)).text, "y");
}

TEST(NativeLocalServerReply, RecognisedByItsFirstLine) {
    EXPECT_TRUE(isNativeLocalServerReply(
        "{\"model\":\"qwen3\",\"created_at\":\"2025-01-01T00:00:00Z\",\"message\":{\"role\":\"assistant\",\"content\":\"好\"},\"done\":false}\n"
        "{\"model\":\"qwen3\",\"created_at\":\"2025-01-01T00:00:01Z\",\"message\":{\"role\":\"assistant\",\"content\":\"\"},\"done\":true}\n"));
    EXPECT_TRUE(isNativeLocalServerReply(
        "\n{\"model\":\"qwen3\",\"created_at\":\"2025-01-01T00:00:00Z\",\"response\":\"\",\"done\":true,\"done_reason\":\"load\"}"));
    EXPECT_FALSE(isNativeLocalServerReply("{\"choices\":[]}"));
    EXPECT_FALSE(isNativeLocalServerReply("not json\n{\"model\":\"m\",\"created_at\":\"x\",\"done\":true}"));
    EXPECT_FALSE(isNativeLocalServerReply(""));
}

}  // namespace
}  // namespace melvo
