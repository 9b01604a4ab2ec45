#pragma once
// What a model call sends, made once per settings and kept while they stay
// the same: the address read and written back, the body's fixed parts, the
// headers checked and in the form the client sends them. A call then only
// quotes its prompt between the body's parts. A change to the address, key,
// model or form (or to what was learned about the model) is another entry,
// so it counts from the next call.
#include <cstddef>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "chat_api/model_client.hpp"

namespace melvo {

struct PreparedRequest {
    std::string url;  // normalised
    // The body is bodyHead, the prompt as a JSON string, then bodyTail.
    std::string bodyHead;
    std::string bodyTail;
    std::shared_ptr<const HeaderLines> headers;
};

// The request buildUpstreamRequest would build afresh from the settings the
// prepared one was made with; null when the body's fixed parts cannot be told
// apart from the prompt (a model name of the stand-in's text) or the headers
// would be refused: such settings are built afresh on every call.
std::shared_ptr<const PreparedRequest> prepareRequest(const AiSettings& normalized,
                                                      const ModelQuirks::Learned& learned);

// The call's request from the prepared parts: only the prompt is quoted.
ClientRequest requestFor(const PreparedRequest& prepared, const CallContext& ctx, std::string_view prompt);

// The prepared requests of a few settings at once, shared by the calls of
// every loop. Only settings that came through normalized() (the features'
// own, from the service's settings) are kept: the address and key a
// settings check tries are built afresh and not held after the check.
class PreparedRequests {
public:
    // normalizeAiConfig(s), kept while s stays the same; errors are not kept.
    Result<std::shared_ptr<const AiSettings>, UpstreamError> normalized(const AiSettings& s);

    // The request of a call with normalised settings: from the prepared
    // parts, or built afresh where none can be prepared.
    Result<ClientRequest, UpstreamError> request(const CallContext& ctx, std::string_view prompt,
                                                 const AiSettings& normalized, const ModelQuirks::Learned& learned);

    // quirks.entryKey for the settings, kept with them like their request
    // (made afresh for settings that are not kept).
    std::string quirksKey(const std::shared_ptr<ModelQuirks>& quirks, const AiSettings& normalized);

    // Prepared requests kept, for tests.
    std::size_t kept();

    static constexpr std::size_t capacity = 8;

private:
    struct Prepared {
        AiSettings settings;
        ModelQuirks::Learned learned;
        std::shared_ptr<const PreparedRequest> request;  // null: built afresh
    };
    struct Normalized {
        AiSettings given;
        std::shared_ptr<const AiSettings> normalized;
    };
    struct QuirksKey {
        std::weak_ptr<const ModelQuirks> quirks;  // the salt's owner
        AiSettings settings;
        std::string key;
    };
    // Whether normalized() gave these settings (the mutex held).
    bool ours(const AiSettings& normalized) const;

    std::mutex mutex_;
    std::vector<Prepared> prepared_;
    std::vector<Normalized> normalized_;
    std::size_t nextPrepared_ = 0;
    std::size_t nextNormalized_ = 0;
    std::vector<QuirksKey> quirksKeys_;
    std::size_t nextQuirksKey_ = 0;
};

}  // namespace melvo
