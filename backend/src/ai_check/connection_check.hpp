#pragma once
// The settings page's "test the connection" for the model API: before the
// owner saves, try the endpoint, key and model as typed, and say in plain
// words what is wrong and, where it can be known, the fix (a likelier
// address, a model from the provider's list). The I/O and the two rules of
// the check's request live here; what the answers mean is diagnosis.hpp's.
#include <boost/asio/awaitable.hpp>
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "ai_check/diagnosis.hpp"
#include "chat_api/model_client.hpp"
#include "config/effective_settings.hpp"

namespace melvo {

// The key the check may send to `apiUrl`: the one typed (trimmed), else the
// stored key, which goes only where it was stored for (the same scheme, host
// and port as the address it was saved with), else none where the address may
// go without one (keyOptionalFor; storedKeyWithheld when a stored key was
// kept back). Nothing when the check cannot go without a key.
struct CheckKey {
    std::string key;
    bool storedKeyWithheld = false;
};
std::optional<CheckKey> keyForCheck(std::string_view typed, const AiSettings& stored, std::string_view apiUrl);

// How long the check waits: the limit typed on the page (whole seconds, 0 for
// none), else the owner's limit in effect, and never less than its own 15 s.
std::chrono::milliseconds checkWaitLimit(std::int64_t typedSeconds, std::chrono::milliseconds ownerLimit);

// What the page sent, after the key rules: `apiKey` is the one to use.
struct AiCheckInput {
    Provider provider = Provider::openAi;
    std::string apiUrl;  // checked as saving checks it
    std::string apiKey;  // empty: the call goes without one (keyOptionalFor)
    std::string model;
    bool storedKeyWithheld = false;  // see AiCheckFacts
    // How long the call may take: the larger of 15 s and the owner's limit.
    std::chrono::milliseconds waitLimit = aiCheckLimit;
};

inline constexpr std::string_view clearTextWarning = "这个地址不加密，API Key 会以明文传出";

struct AiCheckReport {
    AiCheckVerdict verdict;
    std::optional<std::vector<std::string>> models;
    std::optional<std::string> suggestedApiUrl;
    // clearTextWarning, beside a plain-http suggestion whose host is not on
    // this machine or the local network.
    std::optional<std::string> suggestionWarning;
    std::int64_t elapsedMs = 0;
    CallFacts call;  // the chat call's facts, for the record of AI calls
};

// What the record of AI calls says about a check: on success what it found
// ("模型列表 32 个，gpt-4o-mini 在其中"), else the verdict's own words.
std::string checkRecordNote(const AiCheckReport& report, std::string_view model);

// Lists the models (within 5 s) and makes one tiny call through the relay's
// own client and adaptations, all within the input's waitLimit.
boost::asio::awaitable<AiCheckReport> checkAiConnection(const AiCheckInput& input, const ModelApi& api,
                                                        CancelToken cancel);

}  // namespace melvo
