#pragma once
// The configuration record exchanged with the settings page. The API key only
// ever travels inwards: a payload the service sends has no "apiKey" at all.
#include <string>

#include "core/json.hpp"

namespace melvo {

namespace json {
class FieldSet;
}

struct ConfigPayloadAi {
    bool enabled = false;
    std::string provider;
    std::string apiUrl;
    std::string apiKey;  // left out of the written JSON when empty
    bool apiKeySet = false;
    std::string model;
    // Sent by the page only when the owner asked to remove the stored key;
    // read, never written.
    bool clearApiKey = false;
};

struct ConfigPayload {
    std::string serverUrl;
    std::string username;
    std::string password;
    ConfigPayloadAi ai;
};

void bindFields(json::FieldSet& f, ConfigPayloadAi& c);
void bindFields(json::FieldSet& f, ConfigPayload& c);

// Fields in declaration order.
json::Value toJson(const ConfigPayload& p);

}  // namespace melvo
