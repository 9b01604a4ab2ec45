#pragma once
// A save decided in one place: the owner's fields checked and cleaned, then
// the file content that follows from them, the configuration on disk and the
// environment. Pure: the store calls nextConfig under its write lock with the
// file it has just read.
#include <string_view>

#include "config/config_file.hpp"
#include "config/config_payload.hpp"
#include "config/effective_settings.hpp"
#include "core/env.hpp"
#include "core/result.hpp"

namespace melvo {

inline constexpr std::string_view keyNeedsRetypingMessage = "API 地址换了，请重新填写 API Key。";
inline constexpr std::string_view keyNeedsRetypingLocalMessage =
    "API 地址换了，请重新填写 API Key；这个地址的模型不需要 Key 的话，点「清除已保存的 Key」再保存。";
inline constexpr std::string_view aiTimeoutSecondsMessage = "等待时间（timeoutSeconds）需要是 1 到 600 之间的整数秒，留空表示默认。";

// The owner's time limit as the page sent it: absent, null, an empty text or
// 0 mean none (0); a whole number from 1 to 600 is taken; anything else (a
// fraction, a text, a value out of range) is refused with a message that
// names the field.
Result<std::int64_t> readAiTimeoutSeconds(const json::Value& sent);

// What the owner asked to save: the fields as they will be written, except
// the API key, whose field may be empty to keep the stored key.
struct ConfigEdit {
    FileConfig config;
    bool clearApiKey = false;
};

// The page's fields checked and cleaned: addresses and secrets by their
// field checks (the Navidrome address, the AI address, the password, the key,
// in that order; the first at fault gives the error, for a 400), the other
// texts clamped, the provider word made one of the two forms.
Result<ConfigEdit> readConfigEdit(const ConfigPayload& payload);

struct NextConfig {
    FileConfig file;  // the content to write
    AiSettings ai;    // the AI settings it gives with the environment
};

// The configuration a save writes, given what is stored (the empty
// configuration when there is no usable file). The key:
//   - a non-empty field is written as sent;
//   - an empty field with clearApiKey writes an empty key;
//   - an empty field with no key stored keeps the stored form (empty);
//   - otherwise the stored key stays when mayStoredSecretGoTo allows it for
//     the effective addresses of stored and next, and the save is refused
//     with keyNeedsRetypingMessage when it does not (where keyOptionalFor
//     allows no key, keyNeedsRetypingLocalMessage, which names clearApiKey's
//     button).
// A file left without a key of its own by an empty field is refused the same
// way when its address would pair AI_API_KEY with a server other than
// AI_API_URL's, except where keyOptionalFor allows no key; with clearApiKey
// it is saved (the variable's key stays withheld from that server).
// An edit without an AI section is written as it is.
Result<NextConfig> nextConfig(const ConfigEdit& edit, const FileConfig& stored, const EnvLookup& env);

}  // namespace melvo
