#pragma once
// What the bytes of a 2xx chat reply are, before any answer is looked for:
// the form's JSON body (an event stream assembled into one), or the reason
// no answer can be found in them. A 2xx that holds no answer is a failure
// the owner must hear of, never an empty success. Pure; no I/O here.
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "chat_api/wire_format.hpp"
#include "core/json.hpp"

namespace melvo {

enum class UnusableReply {
    none,
    compressed,           // a Content-Encoding the request never asked for
    nativeLocalServer,    // a local server's native NDJSON (see isNativeLocalServerReply)
    streamNotUnderstood,  // an event stream of neither form
    notJson,              // not one JSON value
    notChat,              // JSON, but not the chat shape of either form
    otherForm,            // the chat shape of the other form
};

struct ReplyBytes {
    std::string body;  // the form's JSON body; the bytes as they came when unusable
    UnusableReply unusable = UnusableReply::none;
    bool streamed = false;  // the body was assembled from an event stream
    // The body parsed, once, for every reading after this one; absent when
    // it is not one JSON document (or was not read as one).
    std::optional<json::Value> doc;
};

// Reads the bytes of a 2xx reply in the order a reader must: an encoding not
// asked for first, then an event stream (by its type or its first line),
// then a local server's NDJSON, then JSON. A JSON body that is an error (an
// error object, a provider status saying failure) is usable: it is the
// provider's error, read as such. The chat shape is "choices" as an array
// of choices whose message content is text or parts (OpenAI-compatible
// form), or "content" as an array (Anthropic form); the other form's shape
// is named as such. An empty list of choices is still the shape: the model
// gave nothing, which judgeReply calls an empty answer.
ReplyBytes readReplyBytes(const std::vector<std::pair<std::string, std::string>>& headers, std::string body,
                          const WireFormat& format);

// The bytes of a reply outside 2xx: the body as it came, and its document
// when it is one (the provider's error, read as such).
ReplyBytes readRefusalBytes(std::string body);

// The reply's Content-Type, or "" when it has none.
std::string_view contentTypeOf(const std::vector<std::pair<std::string, std::string>>& headers);

// The Chinese cause shown to the player, the owner and the record:
// "回复不是 JSON" and the like.
std::string_view unusableReplyCause(UnusableReply why, const WireFormat& format);

}  // namespace melvo
