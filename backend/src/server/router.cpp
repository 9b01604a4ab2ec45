#include "server/router.hpp"

#include <array>

#include "core/text.hpp"
#include "server/json_reply.hpp"

namespace melvo {

namespace {

constexpr std::string_view methodNotAllowedMessage = "请求方法不允许";
constexpr std::string_view unknownApiMessage = "接口不存在";
constexpr std::string_view crossSiteMessage = "跨站请求被拒绝";

constexpr std::array<std::string_view, 4> settingsPagePaths = {"/server-config", "/server-config/", "/api/settings",
                                                                "/api/settings/"};

bool isRead(std::string_view m) { return m == "GET" || m == "HEAD"; }
bool isWrite(std::string_view m) { return m == "PUT" || m == "POST"; }

http::Response methodNotAllowed() { return writeError(405, methodNotAllowedMessage); }

// host[:port] of an Origin value ("scheme://host[:port]"), lower-cased, with
// the scheme's default port removed; empty when it has no such form.
std::string originAuthority(std::string_view origin) {
    auto sep = origin.find("://");
    if (sep == std::string_view::npos) return {};
    std::string scheme = asciiLower(origin.substr(0, sep));
    std::string authority = asciiLower(origin.substr(sep + 3));
    if (authority.empty() || authority.find_first_of("/?#@") != std::string::npos) return {};
    if (scheme == "http" && authority.ends_with(":80")) authority.resize(authority.size() - 3);
    if (scheme == "https" && authority.ends_with(":443")) authority.resize(authority.size() - 4);
    return authority;
}

// The Host header lower-cased, without a default port (the request's scheme is
// unknown behind a proxy, so both defaults count as default).
std::string hostAuthority(std::string_view host) {
    std::string h = asciiLower(trimSpace(host));
    if (h.ends_with(":80")) h.resize(h.size() - 3);
    else if (h.ends_with(":443")) h.resize(h.size() - 4);
    return h;
}

}  // namespace

bool isSettingsPagePath(std::string_view path) {
    constexpr std::string_view suffix = "index.html";
    if (path.ends_with(suffix)) path.remove_suffix(suffix.size());
    for (auto p : settingsPagePaths) {
        if (p == path) return true;
    }
    return false;
}

bool isCrossSiteRequest(const http::Headers& headers) {
    if (auto site = headers.get("Sec-Fetch-Site")) {
        const std::string s = asciiLower(trimSpace(*site));
        return s != "same-origin" && s != "none";
    }
    auto origin = headers.get("Origin");
    if (!origin) return false;
    const std::string from = originAuthority(trimSpace(*origin));
    const std::string to = hostAuthority(headers.get("Host").value_or(""));
    return from.empty() || from != to;
}

HandlerResult ServeHTTP(const server& srv, http::Request& req) {
    const std::string_view path = req.path;
    const std::string_view method = req.method;

    if (path == "/api/health") {
        if (isRead(method)) co_return co_await handleHealth(srv, req);
        co_return methodNotAllowed();
    }
    if (path == "/config.json") {
        if (isRead(method)) co_return co_await handleBrowserConfig(srv, req);
        co_return methodNotAllowed();
    }
    if (path == "/api/config") {
        if (isRead(method)) co_return co_await handleGetConfig(srv, req);
        if (isWrite(method)) {
            if (isCrossSiteRequest(req.headers)) co_return writeError(403, crossSiteMessage);
            co_return co_await handleSaveConfig(srv, req);
        }
        co_return methodNotAllowed();
    }
    if (isSettingsPagePath(path)) {
        if (isRead(method)) co_return co_await handleSettingsPage(srv, req);
        co_return methodNotAllowed();
    }
    if (path == "/server-config/app.js") {
        if (isRead(method)) co_return co_await handleSettingsScript(srv, req);
        co_return methodNotAllowed();
    }
    if (path == "/api/ai/recommendations" || path == "/api/ai/artists") {
        if (method != "POST") co_return methodNotAllowed();
        if (isCrossSiteRequest(req.headers)) co_return writeError(403, crossSiteMessage);
        if (path == "/api/ai/recommendations") co_return co_await handleAI(srv, req);
        co_return co_await handleStationArtists(srv, req);
    }
    if (path.starts_with("/api/")) co_return writeError(404, unknownApiMessage);
    if (isRead(method)) co_return co_await serveStatic(srv, req);
    co_return methodNotAllowed();
}

}  // namespace melvo
