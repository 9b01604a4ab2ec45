#include "config/handlers.hpp"

#include <string>
#include <string_view>

#include "config/address_field.hpp"
#include "config/config_payload.hpp"
#include "config/config_store.hpp"
#include "config/effective_settings.hpp"
#include "config/fresh_settings.hpp"
#include "config/next_config.hpp"
#include "config/request_user.hpp"
#include "config/secret_field.hpp"
#include "config/stored_secret.hpp"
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

constexpr std::string_view msgSaveFailed = "配置写入失败，请检查应用文稿权限。";
constexpr std::string_view msgKeepAsideFailed = "原配置文件无法使用，另存一份时失败，为免丢失没有保存，请检查应用文稿权限。";
constexpr std::string_view msgKeptChanging = "配置文件一直在被改动，没有保存，请稍后再试。";
constexpr std::string_view msgStale =
    "配置文件在你打开这个页面之后被改过（可能是手动编辑，或者另一个页面保存过），这次没有保存。";
constexpr std::string_view logSaveFailed = "保存配置失败: %v";
constexpr std::string_view logKeepAsideFailed = "保存配置失败，原配置文件无法另存: %v";
constexpr std::string_view logSaved = "配置已保存到 %s";

std::string uidOf(const http::Request& req) { return requestUid(req.headers.get(http::platformUserHeader)); }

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
    // What the form shows: the file's values, or what a lenient reading
    // found in a file that cannot be used.
    FileConfig form;
    std::string fileProblem;    // empty when the file found is usable
    std::string configProblem;  // the same, with what it does now
    std::string configFile;
    std::string expectedFile;
    std::string version;
    bool canWrite = false;
};

// The If-Match a save is made against; nothing when absent or blank.
std::optional<std::string> ifMatchOf(const http::Request& req) {
    const auto value = req.headers.get("If-Match");
    if (!value || trimSpace(*value).empty()) return std::nullopt;
    return std::string(trimSpace(*value));
}

}  // namespace

json::Value healthReport(const CurrentSettings& cur, std::string_view httpClientProblem) {
    json::Value ai = json::Value::object({
        {"configured", aiUsable(cur.ai)},
        {"enabled", cur.ai.enabled},
        {"model", cur.ai.model},
        {"provider", providerName(cur.ai.provider)},
    });
    json::Value httpClient = json::Value::object({{"ok", httpClientProblem.empty()}});
    if (!httpClientProblem.empty()) httpClient.set("message", httpClientProblem);
    json::Value report = json::Value::object({
        {"ai", std::move(ai)},
        {"configFile", cur.path},
        {"httpClient", std::move(httpClient)},
        {"status", "ok"},
    });
    if (!cur.problem.empty()) report.set("configProblem", cur.problem);
    return report;
}

HandlerResult handleHealth(const ConfigSources& sources, std::string_view httpClientProblem, http::Request&) {
    const auto cur = co_await freshSettings(sources);
    co_return jsonReply(200, healthReport(*cur, httpClientProblem));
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
        if (loaded.problem) {
            v.fileProblem = describeFileProblem(*loaded.problem);
            v.configProblem = configProblemText(*loaded.problem);
        }
        v.form = loaded.problem ? std::move(loaded.lenient) : loaded.config;
        v.cur.file = std::move(loaded.config);
        v.cur.ai = resolveAiConfig(v.cur.file, sources.env);
        v.configFile = std::move(loaded.path);
        v.version = std::move(loaded.version);
        ConfigStore::WriteTarget target = sources.store->writeTarget(uid);
        v.canWrite = target.writable;
        v.expectedFile = std::move(target.path);
        return v;
    });

    // aiUsable stays the service's own (strict) reading; the form shows
    // what the owner wrote, as far as it can be read.
    const NavidromeSettings nav = effectiveNavidrome(view.form, sources.env);
    const AiSettings formAi = resolveAiConfig(view.form, sources.env);
    ConfigPayload payload;
    payload.serverUrl = nav.serverUrl;
    payload.username = nav.username;
    payload.password = nav.password;
    payload.ai.enabled = formAi.enabled;
    payload.ai.provider = providerName(formAi.provider);
    payload.ai.apiUrl = formAi.apiUrl;
    payload.ai.apiKeySet = !formAi.apiKey.empty();
    payload.ai.apiKeyLastFour = keyLastFour(formAi.apiKey);
    payload.ai.model = formAi.model;
    if (formAi.timeoutSeconds > 0) payload.ai.timeoutSeconds = json::Value(formAi.timeoutSeconds);

    json::Value reply = json::Value::object({
        {"aiUsable", aiUsable(view.cur.ai)},
        {"canWrite", view.canWrite},
        {"config", toJson(payload)},
        {"configFile", view.configFile},
        {"expectedFile", view.expectedFile},
    });
    if (!view.fileProblem.empty()) {
        reply.set("fileProblem", view.fileProblem);
        reply.set("configProblem", view.configProblem);
    }
    http::Response res = jsonReply(200, std::move(reply));
    res.headers.set("ETag", view.version);
    co_return res;
}

HandlerResult handleSaveConfig(const ConfigSources& sources, RateLimiter& saveLimiter, http::Request& req) {
    if (auto refused = refusedByLimit(saveLimiter, req)) co_return std::move(*refused);
    const std::string uid = uidOf(req);

    auto body = co_await readJsonBody<ConfigPayload>(req, saveBodyLimit);
    if (!body) co_return std::move(body).error();

    auto edit = readConfigEdit(*body);
    if (!edit) co_return errorReply(400, edit.error().message());

    // The stored file is read, judged and replaced under the store's write
    // lock, so neither a concurrent save's key nor its address can slip in
    // between.
    const std::optional<std::string> ifMatch = ifMatchOf(req);
    const Result<SavedConfig, SaveError> saved = co_await runBlockingOn(savePool(), [&sources, &uid, &edit, &ifMatch] {
        return sources.store->save(uid, *edit, sources.env,
                                   ifMatch ? std::optional<std::string_view>(*ifMatch) : std::nullopt);
    });
    if (!saved) {
        switch (saved.error().kind) {
            case SaveError::Kind::refused: co_return errorReply(400, saved.error().message());
            case SaveError::Kind::keepAsideFailed:
                logf(logKeepAsideFailed, saved.error());
                co_return errorReply(500, msgKeepAsideFailed);
            case SaveError::Kind::keptChanging:
                logf(logSaveFailed, saved.error());
                co_return errorReply(409, msgKeptChanging);
            case SaveError::Kind::stale: co_return errorReply(412, msgStale);
            case SaveError::Kind::writeFailed: break;
        }
        logf(logSaveFailed, saved.error());
        co_return errorReply(500, msgSaveFailed);
    }
    logf(logSaved, saved->path);
    json::Value reply = json::Value::object({
        {"aiUsable", aiUsable(saved->ai)},
        {"configFile", saved->path},
        {"ok", true},
    });
    if (const std::string notice = keptAsideNotice(saved->replaced, saved->keptAside); !notice.empty())
        reply.set("notice", notice);
    http::Response res = jsonReply(200, std::move(reply));
    res.headers.set("ETag", saved->version);
    co_return res;
}

}  // namespace melvo
