// The configuration endpoints and the health report. Nothing is kept between
// requests: each one reads config.json afresh through the store.
#include <string>
#include <string_view>

#include "config/config_payload.hpp"
#include "config/config_store.hpp"
#include "config/effective_settings.hpp"
#include "config/endpoint.hpp"
#include "core/json_reader.hpp"
#include "core/log.hpp"
#include "core/text.hpp"
#include "server/blocking.hpp"
#include "server/handlers.hpp"
#include "server/json_reply.hpp"

namespace melvo {

namespace {

constexpr std::size_t saveBodyLimit = 131072;

constexpr std::string_view msgBodyTooLarge = "请求体过大";
constexpr std::string_view msgBodyInvalid = "请求体必须是合法 JSON";
constexpr std::string_view msgSaveFailed = "配置写入失败，请检查应用文稿权限";
constexpr std::string_view labelServerURL = "Navidrome 地址";
constexpr std::string_view labelAPIURL = "AI API 地址";
constexpr std::string_view logSaveFailed = "保存配置失败: %v";
constexpr std::string_view logSaved = "配置已保存到 %s";

constexpr std::string_view userHeader = "X-HC-User-ID";

std::string uidOf(const http::Request& req) { return requestUID(req.headers.get(userHeader)); }

// The player sends its AI requests to this service, so it is never told the
// model API's address, key or model.
json::Value browserConfig(const FileConfig& file, const EnvLookup& env, const aiSettings& ai) {
    const navidromeSettings nav = effectiveNavidrome(file, env);
    json::Value aiObj = json::Value::object({
        {"apiKey", ""},
        {"apiUrl", "/api/ai/recommendations"},
        {"enabled", aiUsable(ai)},
        {"model", ""},
        {"provider", "server"},
    });
    return json::Value::object({
        {"aiRecommendation", std::move(aiObj)},
        {"password", nav.password},
        {"serverUrl", nav.serverUrl},
        {"username", nav.username},
    });
}

struct configView {
    currentSettings cur;
    std::string configFile;
    bool canWrite = false;
};

struct saveOutcome {
    Result<std::string> path = Error{};
    FileConfig saved;
};

}  // namespace

HandlerResult handleHealth(const server& srv, http::Request&) {
    const currentSettings cur = currentConfig(srv);
    const std::string configFile = srv.store->find();
    json::Value ai = json::Value::object({
        {"configured", aiUsable(cur.ai)},
        {"enabled", cur.ai.enabled},
        {"model", cur.ai.model},
        {"provider", cur.ai.provider},
    });
    co_return writeJSON(200, json::Value::object({
                                 {"ai", std::move(ai)},
                                 {"configFile", configFile},
                                 {"status", "ok"},
                             }));
}

HandlerResult handleBrowserConfig(const server& srv, http::Request&) {
    const currentSettings cur = currentConfig(srv);
    co_return writeJSON(200, browserConfig(cur.file, srv.env, cur.ai));
}

HandlerResult handleGetConfig(const server& srv, http::Request& req) {
    const std::string uid = uidOf(req);
    // Upkeep, reads and the write probe touch the disk; keep them off the
    // network threads.
    configView view = co_await runBlocking([&srv, &uid] {
        configView v;
        srv.store->ensure(uid);
        v.cur = currentConfig(srv);
        v.configFile = srv.store->find();
        v.canWrite = srv.store->writable(uid);
        return v;
    });

    const navidromeSettings nav = effectiveNavidrome(view.cur.file, srv.env);
    configPayload payload;
    payload.ServerURL = nav.serverUrl;
    payload.Username = nav.username;
    payload.Password = nav.password;
    payload.AI.Enabled = view.cur.ai.enabled;
    payload.AI.Provider = view.cur.ai.provider;
    payload.AI.APIURL = view.cur.ai.apiUrl;
    payload.AI.APIKeySet = !view.cur.ai.apiKey.empty();
    payload.AI.Model = view.cur.ai.model;

    co_return writeJSON(200, json::Value::object({
                                 {"aiUsable", aiUsable(view.cur.ai)},
                                 {"canWrite", view.canWrite},
                                 {"config", toJSON(payload)},
                                 {"configFile", view.configFile},
                             }));
}

HandlerResult handleSaveConfig(const server& srv, http::Request& req) {
    const std::string uid = uidOf(req);

    // One byte past the limit tells a value that ends within it from one that does not.
    const std::string body = co_await req.readBody(saveBodyLimit + 1);
    json::BodyValue first = json::parseFirstValue(body, saveBodyLimit);
    if (first.outcome == json::BodyValue::Outcome::tooLarge) co_return writeError(413, msgBodyTooLarge);
    if (first.outcome != json::BodyValue::Outcome::ok) co_return writeError(400, msgBodyInvalid);
    configPayload sent;
    if (json::bind(first.value, sent)) co_return writeError(400, msgBodyInvalid);

    auto serverURL = normalizeEndpoint(sent.ServerURL, labelServerURL);
    if (!serverURL) co_return writeError(400, serverURL.error().message());
    auto apiURL = normalizeEndpoint(sent.AI.APIURL, labelAPIURL);
    if (!apiURL) co_return writeError(400, apiURL.error().message());

    FileConfig next;
    next.ServerURL = *serverURL;
    next.Username = clampField(sent.Username);
    next.Password = clampField(sent.Password);
    FileAIConfig section;
    section.Enabled = sent.AI.Enabled;
    section.Provider = clampField(sent.AI.Provider) == "anthropic" ? "anthropic" : "openai";
    section.APIURL = *apiURL;
    section.APIKey = clampField(sent.AI.APIKey);
    section.Model = clampField(sent.AI.Model);
    next.AI = section;

    saveOutcome outcome = co_await runBlocking([&srv, &uid, &next] {
        saveOutcome o;
        // The stored key is read and rewritten under the store's write lock,
        // so a concurrent save's key is never replaced by an older one.
        o.path = srv.store->update(uid, [&](FileConfig stored) {
            if (next.AI->APIKey.empty() && stored.AI) next.AI->APIKey = stored.AI->APIKey;
            return next;
        });
        o.saved = next;
        return o;
    });

    if (!outcome.path) {
        logf(logSaveFailed, outcome.path.error());
        co_return writeError(500, msgSaveFailed);
    }
    logf(logSaved, *outcome.path);
    const aiSettings ai = resolveAIConfig(outcome.saved, srv.env);
    co_return writeJSON(200, json::Value::object({
                                 {"aiUsable", aiUsable(ai)},
                                 {"configFile", *outcome.path},
                                 {"ok", true},
                             }));
}

}  // namespace melvo
