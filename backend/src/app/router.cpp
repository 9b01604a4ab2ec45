#include "app/router.hpp"

#include <array>

#include "ai/handlers.hpp"
#include "config/handlers.hpp"
#include "http/cross_origin.hpp"
#include "http/json_reply.hpp"
#include "settings/settings_page.hpp"
#include "static/static_files.hpp"

namespace melvo {

namespace {

constexpr std::string_view methodNotAllowedMessage = "请求方法不允许";
constexpr std::string_view unknownApiMessage = "接口不存在";
constexpr std::string_view crossSiteMessage = "跨站请求被拒绝";

constexpr std::array<std::string_view, 4> settingsPagePaths = {"/server-config", "/server-config/", "/api/settings",
                                                                "/api/settings/"};

bool isRead(std::string_view m) { return m == "GET" || m == "HEAD"; }
bool isWrite(std::string_view m) { return m == "PUT" || m == "POST"; }

http::Response methodNotAllowed() { return errorReply(405, methodNotAllowedMessage); }

}  // namespace

bool isSettingsPagePath(std::string_view path) {
    constexpr std::string_view suffix = "index.html";
    if (path.ends_with(suffix)) path.remove_suffix(suffix.size());
    for (auto p : settingsPagePaths) {
        if (p == path) return true;
    }
    return false;
}

HandlerResult routeRequest(const Services& services, http::Request& req) {
    const std::string_view path = req.path;
    const std::string_view method = req.method;

    if (path == "/api/health") {
        if (isRead(method)) co_return co_await handleHealth(services.config, req);
        co_return methodNotAllowed();
    }
    if (path == "/config.json") {
        if (isRead(method)) co_return co_await handleBrowserConfig(services.config, req);
        co_return methodNotAllowed();
    }
    if (path == "/api/config") {
        if (isRead(method)) co_return co_await handleGetConfig(services.config, req);
        if (isWrite(method)) {
            if (isCrossSiteRequest(req.headers)) co_return errorReply(403, crossSiteMessage);
            co_return co_await handleSaveConfig(services.config, req);
        }
        co_return methodNotAllowed();
    }
    if (path == "/api/config/test-ai" || path == "/api/config/test-navidrome") {
        if (method != "POST") co_return methodNotAllowed();
        if (isCrossSiteRequest(req.headers)) co_return errorReply(403, crossSiteMessage);
        if (path == "/api/config/test-ai") co_return co_await handleTestAi(services.ai, req);
        co_return co_await handleTestNavidrome(services.config, *services.ai.model.http, req);
    }
    if (isSettingsPagePath(path)) {
        if (isRead(method)) co_return co_await handleSettingsPage(req);
        co_return methodNotAllowed();
    }
    if (path == "/server-config/app.js") {
        if (isRead(method)) co_return co_await handleSettingsScript(req);
        co_return methodNotAllowed();
    }
    if (path == "/api/ai/recommendations" || path == "/api/ai/artists") {
        if (method != "POST") co_return methodNotAllowed();
        if (isCrossSiteRequest(req.headers)) co_return errorReply(403, crossSiteMessage);
        if (path == "/api/ai/recommendations") co_return co_await handleRecommendations(services.ai, req);
        co_return co_await handleStationArtists(services.ai, req);
    }
    if (path.starts_with("/api/")) co_return errorReply(404, unknownApiMessage);
    if (isRead(method)) co_return co_await serveStatic(services.staticSite, req);
    co_return methodNotAllowed();
}

}  // namespace melvo
