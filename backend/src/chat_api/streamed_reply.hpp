#pragma once
// Chat replies that come in pieces: a server-sent event stream
// ("text/event-stream", which many relays send whether or not "stream" was
// asked for, and which a stream-only model needs), and the newline-delimited
// JSON of a local model server's native API. Pure readings of the bytes
// already received; the size and time limits are the caller's.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/json.hpp"

namespace melvo {

// Whether a Content-Type names an event stream ("text/event-stream", any
// letter case, parameters allowed).
bool isEventStreamType(std::string_view contentType);

// Whether the body starts as an event stream does ("data:", "event:", "id:"
// or a ":" comment on its first non-blank line), for replies that carry one
// under another type.
bool looksLikeEventStream(std::string_view body);

// What an event stream of a chat call added up to.
struct StreamedReply {
    enum class Form { openAi, anthropic };
    Form form = Form::openAi;
    std::string text;       // the answer's pieces, joined in order
    std::string reasoning;  // "reasoning_content"/"reasoning" or "thinking" pieces, joined
    std::string stopReason;  // the last "finish_reason" (OpenAI-style) or "stop_reason" (Anthropic)
    // An error event's data, as the provider's error body: OpenAI-style
    // {"error":…} chunks and Anthropic "error" events alike. The pieces read
    // before it are kept.
    std::optional<std::string> errorBody;
    bool finished = false;  // "[DONE]" or "message_stop" came
    std::optional<std::int64_t> inputTokens;
    std::optional<std::int64_t> outputTokens;
};

// Reads an event stream in either form: OpenAI-style chunks
// ({"choices":[{"delta":{"content":…}}]} up to "data: [DONE]"), or
// Anthropic's events (message_start, content_block_delta with text_delta or
// thinking_delta, message_delta, message_stop, error). Lines may end in LF,
// CRLF or CR; the data lines of one event are joined with LF as the format
// says; comments, "ping" events and fields other than data and event are
// passed over; the last event counts even without a blank line after it.
// Nothing when no event is a chunk of either form nor an error, which makes
// the stream one the service does not understand.
std::optional<StreamedReply> readEventStream(std::string_view body);

// The reply written as the non-streamed body of its form, so that what reads
// replies reads it as it reads any other: OpenAI-style
// {"choices":[{"finish_reason":…,"message":{"content":…,"reasoning_content":…}}],"usage":…},
// Anthropic {"content":[{"text":…,"type":"text"}],"stop_reason":…,"usage":…};
// the error body itself when the stream ended in an error with no answer.
std::string asReplyBody(const StreamedReply& reply);

// Whether the body is the newline-delimited JSON of a local model server's
// native chat or generate API: its first line an object that holds "model",
// "created_at" and "done". Such a server also offers the OpenAI-compatible
// endpoint on the same host and port.
bool isNativeLocalServerReply(std::string_view body);
// The test of that first line, on a line already parsed.
bool isNativeLocalServerObject(const json::Value& line);

}  // namespace melvo
