#pragma once
// The forms a chat-model API speaks, one file each behind this interface:
// what differs between them is written once per form (the request body, the
// headers that carry the key, the endpoint's path, whether the model list
// comes in pages, the reply's fields), never as branches in the callers.
// The forms read a reply document parsed once where the reply came in
// (json::ParsedText); they parse nothing themselves.
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "chat_api/model_quirks.hpp"
#include "config/provider.hpp"
#include "core/json.hpp"
#include "outbound/client.hpp"

namespace melvo {

// The answer a reply carries; fromReasoning when it stood only in the
// model's reasoning (some local servers put a thinking model's whole answer
// there).
struct ModelAnswer {
    std::string text;
    bool fromReasoning = false;
};

// The output budget a request asks for: the usual one, or room for a
// reasoning model to think and then answer.
inline constexpr std::int64_t usualMaxTokens = 500;
inline constexpr std::int64_t reasoningMaxTokens = 4096;
inline std::int64_t maxTokensFor(const ModelQuirks::Learned& learned) {
    return learned.largerOutputBudget ? reasoningMaxTokens : usualMaxTokens;
}

class WireFormat {
public:
    virtual ~WireFormat() = default;

    virtual Provider provider() const = 0;
    // How the settings page names the form: "OpenAI 兼容", "Anthropic".
    virtual std::string_view displayName() const = 0;

    // The request body: the prompt as one user message, the output budget
    // and whatever the model was found to want (learned), "stream": true
    // included for a model that takes only streaming calls.
    virtual json::Value requestBody(std::string_view prompt, std::string_view model,
                                    const ModelQuirks::Learned& learned) const = 0;
    // The headers that carry the key for this address; none for an empty key
    // (a local model that takes calls without one).
    virtual void addKeyHeaders(ClientRequest& r, std::string_view apiUrl, std::string_view apiKey) const = 0;
    // Whether a 400 or 422 that names a refused parameter is sent again
    // without it: only this form's bodies carry the parameters models refuse.
    virtual bool adaptsToRefusedParameters() const = 0;

    // The endpoint after a base address ("/v1/chat/completions") and after a
    // version segment ("/chat/completions").
    virtual std::string_view endpointPath() const = 0;
    virtual std::string_view endpointName() const = 0;
    // Whether a path (without trailing slashes) already leads to the endpoint.
    virtual bool isEndpointPath(std::string_view path) const = 0;
    // Whether the provider's model list comes in pages ("has_more", "last_id").
    virtual bool modelListPages() const = 0;

    // The reply document: whether it has this form's chat shape at all, the
    // answer it carries, and whether the model stopped at its output budget
    // before writing any answer (typically because reasoning used it up).
    virtual bool hasReplyShape(const json::Value& reply) const = 0;
    // The cause shown when a reply in this form came to a call in another:
    // "回复是 Anthropic 格式的：…".
    virtual std::string_view replyInThisFormCause() const = 0;
    virtual ModelAnswer answer(const json::Value& reply) const = 0;
    virtual bool stoppedEmpty(const json::Value& reply) const = 0;
};

// Every form, the OpenAI-compatible one first.
std::span<const WireFormat* const> wireFormats();
const WireFormat& wireFormatFor(Provider provider);
// The form an address or a reply that is not in `format` most likely
// belongs to: with two forms, the other one.
const WireFormat& otherWireFormat(const WireFormat& format);

// The OpenAI-compatible form's rule for an Azure-style deployment, which
// takes its key in an "api-key" header: the path holds "/openai/deployments/"
// or the query "api-version=", and the path is not of the "/openai/v1/" form
// (that one takes Bearer).
bool usesApiKeyHeader(std::string_view url);

}  // namespace melvo
