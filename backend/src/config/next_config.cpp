#include "config/next_config.hpp"

#include <charconv>

#include "config/address_field.hpp"
#include "config/secret_field.hpp"
#include "config/stored_secret.hpp"
#include "core/text.hpp"

namespace melvo {

Result<std::int64_t> readAiTimeoutSeconds(const json::Value& sent) {
    if (sent.isNull() || (sent.kind() == json::Value::Kind::String && trimSpace(sent.text()).empty())) return 0;
    if (sent.kind() == json::Value::Kind::Number) {
        const std::string& t = sent.text();
        std::int64_t n = 0;
        auto [end, ec] = std::from_chars(t.data(), t.data() + t.size(), n);
        if (ec == std::errc() && end == t.data() + t.size() && (n == 0 || isAiTimeoutSeconds(n))) return n;
    }
    return Error{std::string(aiTimeoutSecondsMessage)};
}

Result<ConfigEdit> readConfigEdit(const ConfigPayload& sent) {
    auto serverUrl = checkAddressField(sent.serverUrl, serverUrlLabel);
    if (!serverUrl) return std::move(serverUrl).error();
    auto apiUrl = checkAddressField(sent.ai.apiUrl, apiUrlLabel);
    if (!apiUrl) return std::move(apiUrl).error();
    auto password = checkSecretField(sent.password, passwordByteLimit, passwordTooLongMessage);
    if (!password) return std::move(password).error();
    auto apiKey = checkSecretField(sent.ai.apiKey, apiKeyByteLimit, apiKeyTooLongMessage);
    if (!apiKey) return std::move(apiKey).error();
    auto timeoutSeconds = readAiTimeoutSeconds(sent.ai.timeoutSeconds);
    if (!timeoutSeconds) return std::move(timeoutSeconds).error();

    ConfigEdit edit;
    edit.config.serverUrl = std::move(*serverUrl);
    edit.config.username = clampField(sent.username);
    edit.config.password = std::move(*password);
    FileAiConfig section;
    section.enabled = sent.ai.enabled;
    section.provider = std::string(providerName(parseProvider(sent.ai.provider)));
    section.apiUrl = std::move(*apiUrl);
    section.apiKey = std::move(*apiKey);
    section.model = clampField(sent.ai.model);
    section.timeoutSeconds = *timeoutSeconds;
    edit.config.ai = std::move(section);
    edit.clearApiKey = sent.ai.clearApiKey;
    return edit;
}

Result<NextConfig> nextConfig(const ConfigEdit& edit, const FileConfig& stored, const EnvLookup& env) {
    NextConfig next{edit.config, {}};
    bool keptStoredKey = false;
    if (next.file.ai && next.file.ai->apiKey.empty() && !edit.clearApiKey && stored.ai) {
        next.file.ai->apiKey = stored.ai->apiKey;
        // A blank stored key goes nowhere, so it stays in the form it was
        // stored in whatever the address.
        keptStoredKey = !trimSpace(stored.ai->apiKey).empty();
    }
    // The key never changes the effective address, so one resolution serves
    // both the rule below and the reply.
    next.ai = resolveAiConfig(next.file, env);
    // A model on the home network may need no key, but the empty field may
    // as well be a key the owner meant to keep: removing the stored key is
    // the owner's own step (clearApiKey), which the message names.
    const bool keyless = keyOptionalFor(next.ai.apiUrl);
    if (keptStoredKey && !mayStoredSecretGoTo(resolveAiConfig(stored, env).apiUrl, next.ai.apiUrl))
        return Error{std::string(keyless ? keyNeedsRetypingLocalMessage : keyNeedsRetypingMessage)};
    // A file without a key of its own would pair AI_API_KEY with another
    // server: an empty field may be a key the owner meant to keep, so it is
    // asked for again, except where no key is needed (the variable's key is
    // not lost: it stays in the environment). An explicit clear is saved: the
    // variable's key is held back from that server when a call is made, so no
    // key leaves either way.
    if (next.ai.envKeyWithheld && !edit.clearApiKey && !keyless) return Error{std::string(keyNeedsRetypingMessage)};
    return next;
}

}  // namespace melvo
