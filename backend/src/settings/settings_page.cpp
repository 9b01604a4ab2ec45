#include "settings/settings_page.hpp"

#include "http/json_reply.hpp"

namespace melvo {

namespace {

constexpr std::string_view assetMissingMessage = "设置页面缺失";

}  // namespace

http::Response serveSettingsAsset(const EmbeddedAssets& assets, std::string_view name, std::string_view contentType) {
    auto it = assets.find(name);
    if (it == assets.end()) return errorReply(500, assetMissingMessage);
    http::Response r;
    r.status = 200;
    r.headers.set("Content-Type", contentType);
    r.headers.set("Cache-Control", "no-store");
    r.headers.set("X-Content-Type-Options", "nosniff");
    r.body.assign(it->second);
    return r;
}

}  // namespace melvo
