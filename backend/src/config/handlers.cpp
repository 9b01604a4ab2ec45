#include "config/handlers.hpp"

#include <string>
#include <string_view>

#include "config/config_payload.hpp"
#include "config/config_store.hpp"
#include "config/effective_settings.hpp"
#include "config/fresh_settings.hpp"
#include "config/navidrome_check.hpp"
#include "config/address_field.hpp"
#include "config/secret_field.hpp"
#include "config/stored_key.hpp"
#include "core/json_binder.hpp"
#include "core/json_reader.hpp"
#include "core/log.hpp"
#include "core/text.hpp"
#include "core/url.hpp"
#include "http/blocking.hpp"
#include "http/json_body.hpp"
#include "http/json_reply.hpp"
#include "http/platform_user.hpp"

namespace melvo {

namespace {

constexpr std::size_t saveBodyLimit = 131072;

constexpr std::string_view msgSaveFailed = "配置写入失败，请检查应用文稿权限";
constexpr std::string_view msgKeepAsideFailed = "原配置文件无法使用，另存一份时失败，为免丢失没有保存，请检查应用文稿权限";
constexpr std::string_view labelServerURL = "Navidrome 地址";
constexpr std::string_view labelAPIURL = "AI API 地址";
constexpr std::string_view logSaveFailed = "保存配置失败: %v";
constexpr std::string_view logKeepAsideFailed = "保存配置失败，原配置文件无法另存: %v";
constexpr std::string_view logSaved = "配置已保存到 %s";

constexpr std::size_t testBodyLimit = 16384;
constexpr std::string_view msgNeedServer = "请先填写 Navidrome 地址。";
constexpr std::string_view msgNeedPassword = "请填写密码：已保存的密码只会发往保存它时的地址。";

// The sign-in check's body: the Navidrome fields as the page's form holds them.
struct TestNavidromeRequest {
    std::string serverUrl;
    std::string username;
    std::string password;
};
void bindFields(json::FieldSet& f, TestNavidromeRequest& r) {
    f.field("serverUrl", r.serverUrl);
    f.field("username", r.username);
    f.field("password", r.password);
}

std::string uidOf(const http::Request& req) { return requestUID(req.headers.get(http::platformUserHeader)); }

// The player sends its AI requests to this service, so it is never told the
// model API's address, key or model.
json::Value browserConfig(const FileConfig& file, const EnvLookup& env, const AiSettings& ai) {
    const NavidromeSettings nav = effectiveNavidrome(file, env);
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

struct ConfigView {
    CurrentSettings cur;
    std::string fileProblem;  // empty when the file found is usable
    std::string configFile;
    bool canWrite = false;
};

}  // namespace

HandlerResult handleHealth(const ConfigSources& sources, http::Request&) {
    const auto cur = co_await freshSettings(sources);
    json::Value ai = json::Value::object({
        {"configured", aiUsable(cur->ai)},
        {"enabled", cur->ai.enabled},
        {"model", cur->ai.model},
        {"provider", cur->ai.provider},
    });
    co_return jsonReply(200, json::Value::object({
                                 {"ai", std::move(ai)},
                                 {"configFile", cur->path},
                                 {"status", "ok"},
                             }));
}

HandlerResult handleBrowserConfig(const ConfigSources& sources, http::Request&) {
    const auto cur = co_await freshSettings(sources);
    co_return jsonReply(200, browserConfig(cur->file, sources.env, cur->ai));
}

HandlerResult handleGetConfig(const ConfigSources& sources, http::Request& req) {
    const std::string uid = uidOf(req);
    // Upkeep, reads and the write probe touch the disk; keep them off the
    // network threads.
    ConfigView view = co_await runBlocking([&sources, &uid] {
        ConfigView v;
        sources.store->ensure(uid);
        auto loaded = sources.store->load();
        if (loaded.problem) v.fileProblem = describeFileProblem(*loaded.problem);
        v.cur.file = std::move(loaded.config);
        v.cur.ai = resolveAIConfig(v.cur.file, sources.env);
        v.configFile = std::move(loaded.path);
        v.canWrite = sources.store->writable(uid);
        return v;
    });

    const NavidromeSettings nav = effectiveNavidrome(view.cur.file, sources.env);
    ConfigPayload payload;
    payload.serverUrl = nav.serverUrl;
    payload.username = nav.username;
    payload.password = nav.password;
    payload.ai.enabled = view.cur.ai.enabled;
    payload.ai.provider = view.cur.ai.provider;
    payload.ai.apiUrl = view.cur.ai.apiUrl;
    payload.ai.apiKeySet = !view.cur.ai.apiKey.empty();
    payload.ai.model = view.cur.ai.model;

    json::Value reply = json::Value::object({
        {"aiUsable", aiUsable(view.cur.ai)},
        {"canWrite", view.canWrite},
        {"config", toJSON(payload)},
        {"configFile", view.configFile},
    });
    if (!view.fileProblem.empty()) reply.set("fileProblem", view.fileProblem);
    co_return jsonReply(200, std::move(reply));
}

HandlerResult handleSaveConfig(const ConfigSources& sources, http::Request& req) {
    const std::string uid = uidOf(req);

    auto body = co_await readJsonBody<ConfigPayload>(req, saveBodyLimit);
    if (!body) co_return std::move(body).error();
    const ConfigPayload& sent = *body;

    auto serverURL = checkAddressField(sent.serverUrl, labelServerURL);
    if (!serverURL) co_return errorReply(400, serverURL.error().message());
    auto apiURL = checkAddressField(sent.ai.apiUrl, labelAPIURL);
    if (!apiURL) co_return errorReply(400, apiURL.error().message());

    auto password = checkSecretField(sent.password, passwordByteLimit, passwordTooLongMessage);
    if (!password) co_return errorReply(400, password.error().message());
    auto apiKey = checkSecretField(sent.ai.apiKey, apiKeyByteLimit, apiKeyTooLongMessage);
    if (!apiKey) co_return errorReply(400, apiKey.error().message());

    FileConfig next;
    next.serverUrl = *serverURL;
    next.username = clampField(sent.username);
    next.password = std::move(*password);
    FileAiConfig section;
    section.enabled = sent.ai.enabled;
    section.provider = clampField(sent.ai.provider) == "anthropic" ? "anthropic" : "openai";
    section.apiUrl = *apiURL;
    section.apiKey = std::move(*apiKey);
    section.model = clampField(sent.ai.model);
    next.ai = section;

    // The stored key is read, judged and rewritten under the store's write
    // lock, so neither a concurrent save's key nor its address can slip in
    // between. `next` is only read again once the blocking work is over.
    const bool clearKey = sent.ai.clearApiKey;
    const Result<SavedConfig, SaveError> saved = co_await runBlocking([&sources, &uid, &next, clearKey] {
        return sources.store->update(uid, [&](const FileConfig& stored) -> Result<FileConfig> {
            auto key = apiKeyToSave(next.ai->apiKey, clearKey, stored, next, sources.env);
            if (!key) return std::move(key).error();
            next.ai->apiKey = std::move(*key);
            return next;
        });
    });
    if (!saved) {
        switch (saved.error().kind) {
            case SaveError::Kind::refused: co_return errorReply(400, saved.error().message());
            case SaveError::Kind::keepAsideFailed:
                logf(logKeepAsideFailed, saved.error());
                co_return errorReply(500, msgKeepAsideFailed);
            case SaveError::Kind::writeFailed: break;
        }
        logf(logSaveFailed, saved.error());
        co_return errorReply(500, msgSaveFailed);
    }
    logf(logSaved, saved->path);
    const AiSettings ai = resolveAIConfig(next, sources.env);
    json::Value reply = json::Value::object({
        {"aiUsable", aiUsable(ai)},
        {"configFile", saved->path},
        {"ok", true},
    });
    if (const std::string notice = keptAsideNotice(*saved); !notice.empty()) reply.set("notice", notice);
    co_return jsonReply(200, std::move(reply));
}

HandlerResult handleTestNavidrome(const ConfigSources& sources, HttpClient& client, http::Request& req) {
    auto body = co_await readJsonBody<TestNavidromeRequest>(req, testBodyLimit);
    if (!body) co_return std::move(body).error();
    auto serverUrl = checkAddressField(body->serverUrl, labelServerURL);
    if (!serverUrl) co_return errorReply(400, serverUrl.error().message());
    auto answer = [](bool ok, std::string_view message, std::string_view version) {
        json::Value out = json::Value::object({{"message", message}, {"ok", ok}});
        if (!version.empty()) out.set("serverVersion", version);
        return jsonReply(200, out);
    };
    // checkAddressField lets through a readable address or an empty field.
    const auto server = parseHttpUrl(*serverUrl);
    if (!server) co_return answer(false, msgNeedServer, "");
    const std::string username = clampField(body->username);
    std::string password = std::string(trimSpace(body->password));
    if (password.empty()) {
        // Like the AI key, the stored password goes only to the server it was
        // stored for.
        const auto stored = co_await freshSettings(sources);
        const NavidromeSettings nav = effectiveNavidrome(stored->file, sources.env);
        if (!nav.password.empty()) {
            if (!mayKeepStoredKey(nav.serverUrl, *serverUrl)) co_return answer(false, msgNeedPassword, "");
            password = nav.password;
        }
    }
    const NavidromeVerdict verdict = co_await checkNavidrome(client, *server, username, password, req.cancel);
    co_return answer(verdict.ok, verdict.message, verdict.serverVersion);
}

}  // namespace melvo
