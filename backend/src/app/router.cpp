#include "app/router.hpp"

#include <array>

#include "activity/handlers.hpp"
#include "ai/handlers.hpp"
#include "ai_check/handlers.hpp"
#include "app/settings_files.hpp"
#include "config/handlers.hpp"
#include "http/cross_origin.hpp"
#include "http/json_reply.hpp"
#include "http/platform_user.hpp"
#include "sign_in/handlers.hpp"
#include "sign_in/sign_in_page.hpp"
#include "static/static_files.hpp"

namespace melvo {

namespace {

constexpr std::string_view methodNotAllowedMessage = "请求方法不允许";
constexpr std::string_view unknownApiMessage = "接口不存在";
constexpr std::string_view crossSiteMessage = "跨站请求被拒绝。";
constexpr std::string_view userTooLongMessage = "X-HC-User-ID 太长（最多 256 字节）。";

constexpr std::string_view signInPath = "/server-config/sign-in";
constexpr std::string_view signOutPath = "/server-config/sign-out";
constexpr std::string_view sessionPath = "/server-config/session";

constexpr std::array<std::string_view, 4> settingsPagePaths = {"/server-config", "/server-config/", "/api/settings",
                                                                "/api/settings/"};

bool isRead(std::string_view m) { return m == "GET" || m == "HEAD"; }
bool isWrite(std::string_view m) { return m == "PUT" || m == "POST"; }

http::Response methodNotAllowed() { return errorReply(405, methodNotAllowedMessage); }

// A reply already made, in the form every handler gives.
HandlerResult ready(http::Response reply) { co_return reply; }

}  // namespace

bool isSettingsPagePath(std::string_view path) {
    constexpr std::string_view suffix = "index.html";
    if (path.ends_with(suffix)) path.remove_suffix(suffix.size());
    for (auto p : settingsPagePaths) {
        if (p == path) return true;
    }
    return false;
}

bool needsSettingsSession(std::string_view path) {
    return isSettingsPagePath(path) || path.starts_with("/server-config/") || path == "/api/config" ||
           path.starts_with("/api/config/") || path == "/api/ai/activity";
}

// Not a coroutine itself: it hands back the chosen handler's own coroutine,
// or a reply made at once, so that routing adds no frame to a request.
HandlerResult routeRequest(const Services& services, http::Request& req) {
    const std::string_view path = req.path;
    const std::string_view method = req.method;
    static_assert(http::maxPlatformUserBytes == 256, "userTooLongMessage names the limit");
    if (http::platformUserTooLong(req)) return ready(errorReply(400, userTooLongMessage));

    if (SettingsAccess* access = services.settingsAccess.get()) {
        if (path == signInPath || path == signOutPath) {
            // A page reloaded or gone back to after a sign-in lands on the settings page.
            if (isRead(method)) return ready(seeSettingsPage());
            if (method != "POST") return ready(methodNotAllowed());
            if (isCrossSiteRequest(req.headers)) return ready(errorReply(403, crossSiteMessage));
            if (path == signInPath) return handleSignIn(*access, req);
            return handleSignOut(*access, req);
        }
        if (needsSettingsSession(path) && !signedIn(*access, req)) {
            if (isSettingsPagePath(path)) return ready(signInPage(401, {}));
            return ready(signInRequired());
        }
        if (path == sessionPath) {
            if (isRead(method)) return ready(sessionReport());
            return ready(methodNotAllowed());
        }
    }

    if (path == "/api/health") {
        if (isRead(method))
            return handleHealth(services.config, services.http->started() ? "" : clientUnavailableMessage, req);
        return ready(methodNotAllowed());
    }
    if (path == "/config.json") {
        if (isRead(method)) return handleBrowserConfig(services.config, req);
        return ready(methodNotAllowed());
    }
    if (path == "/api/config") {
        if (isRead(method)) return handleGetConfig(services.config, req);
        if (isWrite(method)) {
            if (isCrossSiteRequest(req.headers)) return ready(errorReply(403, crossSiteMessage));
            return handleSaveConfig(services.config, *services.saveLimiter, req);
        }
        return ready(methodNotAllowed());
    }
    if (path == "/api/config/test-ai" || path == "/api/config/test-navidrome") {
        if (method != "POST") return ready(methodNotAllowed());
        if (isCrossSiteRequest(req.headers)) return ready(errorReply(403, crossSiteMessage));
        if (path == "/api/config/test-ai") return handleTestAi(services.ai, req);
        return handleTestNavidrome(services.musicServer, req);
    }
    if (isSettingsPagePath(path)) {
        if (isRead(method)) return handleSettingsFile(req, settingsPageName);
        return ready(methodNotAllowed());
    }
    if (path.starts_with(settingsFilesPrefix)) {
        if (isRead(method)) return handleSettingsFile(req, path.substr(settingsFilesPrefix.size()));
        return ready(methodNotAllowed());
    }
    if (path == "/api/ai/activity") {
        if (isRead(method)) return handleAiActivity(*services.ai.activity, req);
        return ready(methodNotAllowed());
    }
    if (path == "/api/ai/recommendations" || path == "/api/ai/artists") {
        if (method != "POST") return ready(methodNotAllowed());
        if (isCrossSiteRequest(req.headers)) return ready(errorReply(403, crossSiteMessage));
        if (path == "/api/ai/recommendations") return handleRecommendations(services.ai, req);
        return handleStationArtists(services.ai, req);
    }
    if (path.starts_with("/api/")) return ready(errorReply(404, unknownApiMessage));
    if (isRead(method)) return serveStatic(services.staticSite, req);
    return ready(methodNotAllowed());
}

}  // namespace melvo
