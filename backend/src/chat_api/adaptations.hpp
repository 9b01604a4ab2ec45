#pragma once
// Which change to the request body a refusing reply asks for: one quirk to
// learn (a parameter the model refuses, a stream it insists on) or one
// learned quirk to take back because the upstream now refuses it. Pure; the
// caller sends again, remembers or forgets, and logs.
#include <string_view>

#include "chat_api/model_quirks.hpp"
#include "chat_api/wire_format.hpp"
#include "core/json_reader.hpp"

namespace melvo {

struct Adaptation {
    enum class Kind { none, learn, drop };
    Kind kind = Kind::none;
    ModelQuirks::Learned change;  // the one quirk learned or dropped
    std::string_view logLine;     // with the model's name for its %s
};

// For a reply of `status` and the form's `body` to a call sent with
// `learned`; `tried` holds the quirks already changed in this call, each of
// which changes at most once. In this order:
// - a learned quirk the reply refuses is dropped: "enable_thinking" named as
//   refused, "max_completion_tokens" refused, "stream" refused, and a prompt
//   too long once the larger budget was asked for;
// - "stream": true is learned when the model takes only streaming calls
//   (both forms);
// - for a form that adapts to refused parameters (the OpenAI-compatible
//   one): "enable_thinking": false, then
//   "max_completion_tokens", then no temperature (a temperature refused in
//   any wording), as refusedParameter and classifyRefusal read the reply.
// Only 400, 422 and a 2xx that is an error ask for any of these.
Adaptation chooseAdaptation(int status, const json::ParsedText& body, const WireFormat& format,
                            const ModelQuirks::Learned& learned,
                            const ModelQuirks::Learned& tried);

}  // namespace melvo
