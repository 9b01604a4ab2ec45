#include "chat_api/prepared_request.hpp"

#include <algorithm>

#include "core/json_writer.hpp"

namespace melvo {

namespace {

// The prompt the fixed parts are made with: a control character, quoted as
// "\u0001", which no other part of a body holds as a whole string.
constexpr std::string_view promptStandIn = "\x01";

// Puts `item` in a list of at most `capacity`, over the oldest once full.
template <class T>
void keep(std::vector<T>& list, std::size_t& next, T item) {
    if (list.size() < PreparedRequests::capacity) {
        list.push_back(std::move(item));
        return;
    }
    list[next] = std::move(item);
    next = (next + 1) % PreparedRequests::capacity;
}

bool sameRequestSettings(const AiSettings& a, const AiSettings& b) {
    return a.provider == b.provider && a.apiUrl == b.apiUrl && a.apiKey == b.apiKey && a.model == b.model;
}

}  // namespace

std::shared_ptr<const PreparedRequest> prepareRequest(const AiSettings& normalized,
                                                      const ModelQuirks::Learned& learned) {
    auto built = buildUpstreamRequest(CallContext{}, promptStandIn, normalized, learned);
    if (!built) return nullptr;
    std::string quoted;
    json::appendQuoted(quoted, promptStandIn);
    const std::size_t at = built->body.find(quoted);
    if (at == std::string::npos || built->body.find(quoted, at + 1) != std::string::npos) return nullptr;
    auto headers = HeaderLines::make(std::move(built->headers));
    if (!headers) return nullptr;
    auto prepared = std::make_shared<PreparedRequest>();
    prepared->url = std::move(built->url);
    prepared->bodyHead = built->body.substr(0, at);
    prepared->bodyTail = built->body.substr(at + quoted.size());
    prepared->headers = std::move(*headers);
    return prepared;
}

ClientRequest requestFor(const PreparedRequest& prepared, const CallContext& ctx, std::string_view prompt) {
    ClientRequest r;
    r.method = "POST";
    r.url = prepared.url;
    // Room for the prompt quoted as most prompts are (a few escapes).
    r.body.reserve(prepared.bodyHead.size() + prepared.bodyTail.size() + prompt.size() + prompt.size() / 8 + 2);
    r.body.append(prepared.bodyHead);
    json::appendQuoted(r.body, prompt);
    r.body.append(prepared.bodyTail);
    r.maxBody = maxModelReplyBytes;
    r.deadline = ctx.deadline;
    r.cancel = ctx.cancel;
    r.fixedHeaders = prepared.headers;
    return r;
}

Result<std::shared_ptr<const AiSettings>, UpstreamError> PreparedRequests::normalized(const AiSettings& s) {
    {
        std::lock_guard lock(mutex_);
        for (const Normalized& known : normalized_) {
            if (known.given == s) return known.normalized;
        }
    }
    auto made = normalizeAiConfig(s);
    if (!made) return std::move(made).error();
    auto shared = std::make_shared<const AiSettings>(std::move(*made));
    std::lock_guard lock(mutex_);
    keep(normalized_, nextNormalized_, Normalized{s, shared});
    return shared;
}

Result<ClientRequest, UpstreamError> PreparedRequests::request(const CallContext& ctx, std::string_view prompt,
                                                               const AiSettings& normalized,
                                                               const ModelQuirks::Learned& learned) {
    std::shared_ptr<const PreparedRequest> found;
    bool known = false;
    {
        std::lock_guard lock(mutex_);
        for (const Prepared& p : prepared_) {
            if (p.learned == learned && sameRequestSettings(p.settings, normalized)) {
                found = p.request;
                known = true;
                break;
            }
        }
    }
    if (!known) {
        std::lock_guard lock(mutex_);
        if (!ours(normalized)) return buildUpstreamRequest(ctx, prompt, normalized, learned);
        found = prepareRequest(normalized, learned);
        keep(prepared_, nextPrepared_, Prepared{normalized, learned, found});
    }
    if (!found) return buildUpstreamRequest(ctx, prompt, normalized, learned);
    return requestFor(*found, ctx, prompt);
}

bool PreparedRequests::ours(const AiSettings& normalized) const {
    return std::any_of(normalized_.begin(), normalized_.end(),
                       [&](const Normalized& n) { return *n.normalized == normalized; });
}

std::string PreparedRequests::quirksKey(const std::shared_ptr<ModelQuirks>& quirks, const AiSettings& normalized) {
    std::lock_guard lock(mutex_);
    for (const QuirksKey& known : quirksKeys_) {
        const bool sameQuirks = !known.quirks.owner_before(quirks) && !quirks.owner_before(known.quirks);
        if (sameQuirks && sameRequestSettings(known.settings, normalized)) return known.key;
    }
    std::string key = quirks->entryKey(normalized.apiUrl, normalized.model, normalized.apiKey);
    if (ours(normalized)) keep(quirksKeys_, nextQuirksKey_, QuirksKey{quirks, normalized, key});
    return key;
}

std::size_t PreparedRequests::kept() {
    std::lock_guard lock(mutex_);
    return prepared_.size();
}

}  // namespace melvo
