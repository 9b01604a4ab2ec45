#include "config/config_payload.hpp"

#include "core/json_reader.hpp"

namespace melvo {

void bindFields(json::FieldSet& f, configPayloadAI& c) {
    f.field("enabled", c.Enabled);
    f.field("provider", c.Provider);
    f.field("apiUrl", c.APIURL);
    f.field("apiKey", c.APIKey);
    f.field("apiKeySet", c.APIKeySet);
    f.field("model", c.Model);
}

void bindFields(json::FieldSet& f, configPayload& c) {
    f.field("serverUrl", c.ServerURL);
    f.field("username", c.Username);
    f.field("password", c.Password);
    f.field("aiRecommendation", c.AI);
}

json::Value toJSON(const configPayload& p) {
    json::Value ai = json::Value::record();
    ai.set("enabled", p.AI.Enabled);
    ai.set("provider", p.AI.Provider);
    ai.set("apiUrl", p.AI.APIURL);
    if (!p.AI.APIKey.empty()) ai.set("apiKey", p.AI.APIKey);
    ai.set("apiKeySet", p.AI.APIKeySet);
    ai.set("model", p.AI.Model);

    json::Value v = json::Value::record();
    v.set("serverUrl", p.ServerURL);
    v.set("username", p.Username);
    v.set("password", p.Password);
    v.set("aiRecommendation", std::move(ai));
    return v;
}

}  // namespace melvo
