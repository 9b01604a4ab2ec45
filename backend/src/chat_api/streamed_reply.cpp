#include "chat_api/streamed_reply.hpp"

#include "reply_text/json_arrays.hpp"
#include "core/json_binder.hpp"
#include "core/json_reader.hpp"
#include "core/json_writer.hpp"
#include "core/text.hpp"

namespace melvo {

namespace {

using Kind = json::Value::Kind;

// One line of the body and where the next begins; LF, CRLF and CR end lines.
struct Line {
    std::string_view text;
    std::size_t next = 0;
};

Line lineAt(std::string_view body, std::size_t at) {
    const std::size_t end = body.find_first_of("\r\n", at);
    if (end == std::string_view::npos) return {body.substr(at), body.size()};
    std::size_t next = end + 1;
    if (body[end] == '\r' && next < body.size() && body[next] == '\n') ++next;
    return {body.substr(at, end - at), next};
}

// A field line split as the format says: the name before the first ":", the
// value after it without one leading space.
std::pair<std::string_view, std::string_view> fieldOf(std::string_view line) {
    const std::size_t colon = line.find(':');
    if (colon == std::string_view::npos) return {line, {}};
    std::string_view value = line.substr(colon + 1);
    if (value.starts_with(' ')) value.remove_prefix(1);
    return {line.substr(0, colon), value};
}

std::optional<std::int64_t> countAt(const json::Value* v, std::string_view name) {
    const json::Value* m = v ? json::memberMatching(*v, name) : nullptr;
    std::int64_t n = 0;
    if (!m || m->kind() != Kind::Number || !json::bindInt(*m, n).ok() || n < 0) return std::nullopt;
    return n;
}

// Reads the events one by one into the reply.
class StreamReader {
public:
    void event(std::string_view name, std::string_view data) {
        if (trimSpace(data) == "[DONE]") {
            reply_.finished = true;
            understood_ = true;
            return;
        }
        auto parsed = json::parseDocument(data);
        if (!parsed || !parsed->isObject()) return;
        const json::Value& v = *parsed;
        const std::string_view type = json::stringMatching(&v, "type");
        if (name == "error" || type == "error" || json::memberMatching(v, "error")) {
            if (!reply_.errorBody) reply_.errorBody = std::string(trimSpace(data));
            understood_ = true;
            return;
        }
        if (const json::Value* choices = json::memberMatching(v, "choices")) {
            openAiChunk(v, choices);
            return;
        }
        if (type.starts_with("message_") || type.starts_with("content_block_") || type == "ping") anthropicEvent(v, type);
    }

    std::optional<StreamedReply> result() && {
        if (!understood_) return std::nullopt;
        return std::move(reply_);
    }

private:
    void openAiChunk(const json::Value& v, const json::Value* choices) {
        understood_ = true;
        reply_.form = StreamedReply::Form::openAi;
        usage(json::memberMatching(v, "usage"), "prompt_tokens", "completion_tokens");
        if (choices->kind() != Kind::Array || choices->items().empty()) return;
        const json::Value& first = choices->items().front();
        if (const json::Value* error = json::memberMatching(first, "error"); error && !reply_.errorBody) {
            reply_.errorBody = std::string("{\"error\":");
            reply_.errorBody->append(error->kind() == Kind::String ? quoted(error->text()) : encoded(*error));
            reply_.errorBody->push_back('}');
            return;
        }
        const json::Value* delta = json::memberMatching(first, "delta");
        // Some servers send the whole message in the last chunk.
        if (!delta || !delta->isObject()) delta = json::memberMatching(first, "message");
        reply_.text += json::stringMatching(delta, "content");
        reply_.reasoning += json::stringMatching(delta, "reasoning_content");
        reply_.reasoning += json::stringMatching(delta, "reasoning");
        if (const std::string_view finish = json::stringMatching(&first, "finish_reason"); !finish.empty())
            reply_.stopReason = finish;
    }

    void anthropicEvent(const json::Value& v, std::string_view type) {
        understood_ = true;
        reply_.form = StreamedReply::Form::anthropic;
        if (type == "message_start") {
            const json::Value* message = json::memberMatching(v, "message");
            usage(message ? json::memberMatching(*message, "usage") : nullptr, "input_tokens", "output_tokens");
        } else if (type == "content_block_delta") {
            const json::Value* delta = json::memberMatching(v, "delta");
            reply_.text += json::stringMatching(delta, "text");
            reply_.reasoning += json::stringMatching(delta, "thinking");
        } else if (type == "content_block_start") {
            const json::Value* block = json::memberMatching(v, "content_block");
            reply_.text += json::stringMatching(block, "text");
        } else if (type == "message_delta") {
            const json::Value* delta = json::memberMatching(v, "delta");
            if (const std::string_view stop = json::stringMatching(delta, "stop_reason"); !stop.empty()) reply_.stopReason = stop;
            usage(json::memberMatching(v, "usage"), "input_tokens", "output_tokens");
        } else if (type == "message_stop") {
            reply_.finished = true;
        }
    }

    // A later count replaces an earlier one: streams report running totals.
    void usage(const json::Value* u, std::string_view input, std::string_view output) {
        if (auto n = countAt(u, input)) reply_.inputTokens = n;
        if (auto n = countAt(u, output)) reply_.outputTokens = n;
    }

    static std::string quoted(std::string_view s) {
        std::string out;
        json::appendQuoted(out, s);
        return out;
    }
    static std::string encoded(const json::Value& v) {
        auto text = json::encode(v);
        return text ? std::move(*text) : std::string("null");
    }

    StreamedReply reply_;
    bool understood_ = false;
};

json::Value usageValue(const StreamedReply& r, std::string_view input, std::string_view output) {
    auto usage = json::Value::record();
    if (r.inputTokens) usage.set(std::string(input), json::Value(*r.inputTokens));
    if (r.outputTokens) usage.set(std::string(output), json::Value(*r.outputTokens));
    return usage;
}

}  // namespace

bool isEventStreamType(std::string_view contentType) {
    const std::string_view type = trimSpace(contentType.substr(0, contentType.find(';')));
    return asciiIEquals(type, "text/event-stream");
}

bool looksLikeEventStream(std::string_view body) {
    for (std::size_t at = 0; at < body.size();) {
        const Line line = lineAt(body, at);
        at = line.next;
        if (trimSpace(line.text).empty()) continue;
        const std::string_view name = fieldOf(line.text).first;
        return line.text.starts_with(':') || name == "data" || name == "event" || name == "id";
    }
    return false;
}

std::optional<StreamedReply> readEventStream(std::string_view body) {
    StreamReader reader;
    std::string name, data;
    bool pending = false;
    const auto dispatch = [&] {
        if (pending) reader.event(name, data);
        name.clear();
        data.clear();
        pending = false;
    };
    for (std::size_t at = 0; at < body.size();) {
        const Line line = lineAt(body, at);
        at = line.next;
        if (line.text.empty()) {
            dispatch();
            continue;
        }
        if (line.text.starts_with(':')) continue;
        const auto [field, value] = fieldOf(line.text);
        if (field == "event") {
            name = value;
        } else if (field == "data") {
            if (pending) data.push_back('\n');
            data.append(value);
            pending = true;
        }
    }
    dispatch();
    return std::move(reader).result();
}

std::string asReplyBody(const StreamedReply& r) {
    if (r.errorBody && r.text.empty()) return *r.errorBody;
    json::Value body;
    if (r.form == StreamedReply::Form::anthropic) {
        auto block = json::Value::record({{"text", json::Value(r.text)}, {"type", json::Value("text")}});
        body = json::Value::record({{"content", json::Value::array({std::move(block)})}});
        if (!r.stopReason.empty()) body.set("stop_reason", json::Value(r.stopReason));
        body.set("usage", usageValue(r, "input_tokens", "output_tokens"));
    } else {
        auto message = json::Value::record({{"content", json::Value(r.text)}});
        if (!r.reasoning.empty()) message.set("reasoning_content", json::Value(r.reasoning));
        auto choice = json::Value::record();
        if (!r.stopReason.empty()) choice.set("finish_reason", json::Value(r.stopReason));
        choice.set("message", std::move(message));
        body = json::Value::record({{"choices", json::Value::array({std::move(choice)})}});
        body.set("usage", usageValue(r, "prompt_tokens", "completion_tokens"));
    }
    auto text = json::encode(body);
    return text ? std::move(*text) : std::string();
}

bool isNativeLocalServerObject(const json::Value& line) {
    return line.isObject() && json::memberMatching(line, "model") && json::memberMatching(line, "created_at") &&
           json::memberMatching(line, "done");
}

bool isNativeLocalServerReply(std::string_view body) {
    for (std::size_t at = 0; at < body.size();) {
        const Line line = lineAt(body, at);
        at = line.next;
        if (trimSpace(line.text).empty()) continue;
        auto first = json::parseDocument(line.text);
        return first && isNativeLocalServerObject(*first);
    }
    return false;
}

}  // namespace melvo
