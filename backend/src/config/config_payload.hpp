#pragma once
// The configuration record exchanged with the settings page. The API key only
// ever travels inwards: a payload the service sends has no "apiKey" at all.
#include <string>

#include "core/json.hpp"

namespace melvo {

namespace json {
class FieldSet;
}

struct configPayloadAI {
    bool Enabled = false;
    std::string Provider;
    std::string APIURL;
    std::string APIKey;  // left out of the written JSON when empty
    bool APIKeySet = false;
    std::string Model;
};

struct configPayload {
    std::string ServerURL;
    std::string Username;
    std::string Password;
    configPayloadAI AI;
};

void bindFields(json::FieldSet& f, configPayloadAI& c);
void bindFields(json::FieldSet& f, configPayload& c);

// Fields in declaration order.
json::Value toJSON(const configPayload& p);

}  // namespace melvo
