#include "config/config_payload.hpp"

#include "core/json_binder.hpp"

namespace melvo {

void bindFields(json::FieldSet& f, ConfigPayloadAi& c) {
    f.field("enabled", c.enabled);
    f.field("provider", c.provider);
    f.field("apiUrl", c.apiUrl);
    f.field("apiKey", c.apiKey);
    f.field("apiKeySet", c.apiKeySet);
    f.field("model", c.model);
    f.field("timeoutSeconds", c.timeoutSeconds);
    f.field("clearApiKey", c.clearApiKey);
}

void bindFields(json::FieldSet& f, ConfigPayload& c) {
    f.field("serverUrl", c.serverUrl);
    f.field("username", c.username);
    f.field("password", c.password);
    f.field("aiRecommendation", c.ai);
}

json::Value toJson(const ConfigPayload& p) {
    json::Value ai = json::Value::record();
    ai.set("enabled", p.ai.enabled);
    ai.set("provider", p.ai.provider);
    ai.set("apiUrl", p.ai.apiUrl);
    if (!p.ai.apiKey.empty()) ai.set("apiKey", p.ai.apiKey);
    ai.set("apiKeySet", p.ai.apiKeySet);
    if (!p.ai.apiKeyLastFour.empty()) ai.set("apiKeyLastFour", p.ai.apiKeyLastFour);
    ai.set("model", p.ai.model);
    if (!p.ai.timeoutSeconds.isNull()) ai.set("timeoutSeconds", p.ai.timeoutSeconds);

    json::Value v = json::Value::record();
    v.set("serverUrl", p.serverUrl);
    v.set("username", p.username);
    v.set("password", p.password);
    v.set("aiRecommendation", std::move(ai));
    return v;
}

}  // namespace melvo
