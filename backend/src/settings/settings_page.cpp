#include "settings/settings_page.hpp"

#include "http/json_reply.hpp"

namespace melvo {

namespace {

constexpr std::string_view msgPageMissing = "设置页面缺失";
constexpr std::string_view msgNoSuchFile = "设置页面没有这个文件";

}  // namespace

std::string_view settingsFileType(std::string_view name) {
    if (name.ends_with(".html")) return "text/html; charset=utf-8";
    if (name.ends_with(".js")) return "text/javascript; charset=utf-8";
    if (name.ends_with(".css")) return "text/css; charset=utf-8";
    if (name.ends_with(".json")) return "application/json";
    return "application/octet-stream";
}

http::Response serveSettingsAsset(const EmbeddedAssets& assets, std::string_view name) {
    auto it = assets.find(name);
    if (it == assets.end()) {
        // The page itself is built in: without it the program is broken.
        return name == settingsPageName ? errorReply(500, msgPageMissing) : errorReply(404, msgNoSuchFile);
    }
    http::Response r;
    r.status = 200;
    r.headers.set("Content-Type", settingsFileType(name));
    r.headers.set("Cache-Control", "no-store");
    r.headers.set("X-Content-Type-Options", "nosniff");
    r.body.assign(it->second);
    return r;
}

}  // namespace melvo
