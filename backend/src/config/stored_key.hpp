#pragma once
// When a save may keep the API key already stored. A key belongs to the
// server it was stored for: an empty key field must never carry it to
// another one.
#include <string>
#include <string_view>

#include "config/config_file.hpp"
#include "core/env.hpp"
#include "core/result.hpp"

namespace melvo {

inline constexpr std::string_view keyNeedsRetypingMessage = "API 地址换了，请重新填写 API Key";

// True when a key stored for storedUrl may be sent to newUrl: both are http
// or https addresses with the same scheme, host and port (paths and queries
// may differ), or both are blank (the key goes nowhere either way). Anything
// else is false, an address that does not read as http(s) on either side
// included. Pass effective addresses: the file's apiUrl when non-blank, else
// AI_API_URL, as resolveAIConfig(...).apiUrl gives them.
bool mayKeepStoredKey(std::string_view storedUrl, std::string_view newUrl);

// The key a save writes, given the cleaned key field, the owner's wish to
// clear the stored key, the configuration on disk and the one about to be
// written (its section holding the new apiUrl):
//   - a non-empty field is written as sent;
//   - an empty field with clear set writes an empty key;
//   - an empty field with no key stored keeps the stored form (empty);
//   - otherwise the stored key stays when mayKeepStoredKey allows it for the
//     effective addresses of stored and next, and the save is refused with
//     keyNeedsRetypingMessage when it does not.
Result<std::string> apiKeyToSave(std::string_view sentKey, bool clear, const FileConfig& stored,
                                 const FileConfig& next, const EnvLookup& env);

}  // namespace melvo
