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
    // keyLastFour of the stored key; only in replies, left out when empty.
    std::string apiKeyLastFour;
    std::string model;
    // The owner's time limit in seconds as sent (checked when saved: absent,
    // null or 0 for none, else a whole number from 1 to 600); written only
    // when one is stored.
    json::Value timeoutSeconds;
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
