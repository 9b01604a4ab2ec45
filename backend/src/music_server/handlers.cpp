#include "music_server/handlers.hpp"

#include <optional>
#include <string>
#include <string_view>

#include "config/address_field.hpp"
#include "config/fresh_settings.hpp"
#include "config/stored_secret.hpp"
#include "core/format.hpp"
#include "core/json_binder.hpp"
#include "core/log.hpp"
#include "core/text.hpp"
#include "core/url.hpp"
#include "http/json_body.hpp"
#include "http/json_reply.hpp"
#include "http/rate_limiter.hpp"
#include "music_server/navidrome_check.hpp"

namespace melvo {

namespace {

constexpr std::size_t testBodyLimit = 16384;
constexpr std::string_view msgNeedServer = "请先填写 Navidrome 地址。";
constexpr std::string_view msgNeedPassword = "请填写密码：已保存的密码只会发往保存它时的地址。";
constexpr std::string_view msgWebPage = "这是 Navidrome 网页的地址。按服务器地址 %s 测试：";
constexpr std::string_view logEnvPasswordWithheld =
    "环境变量 NAVIDROME_PASSWORD 只属于 NAVIDROME_URL 的服务器，不会发往配置文件里的地址 %s";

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

}  // namespace

HandlerResult handleTestNavidrome(const MusicServerServices& services, http::Request& req) {
    if (auto refusal = refusedByLimit(*services.limiter, req)) co_return std::move(*refusal);
    auto body = co_await readJsonBody<TestNavidromeRequest>(req, testBodyLimit);
    if (!body) co_return std::move(body).error();
    auto serverUrl = checkAddressField(body->serverUrl, serverUrlLabel);
    if (!serverUrl) co_return errorReply(400, serverUrl.error().message());
    // The address of the web page, pasted from the browser, names the server too.
    const std::optional<std::string> suggested = suggestServerUrl(*serverUrl);
    auto answer = [&](bool ok, std::string_view message, std::string_view version) {
        json::Value out = json::Value::object({{"message", message}, {"ok", ok}});
        if (!version.empty()) out.set("serverVersion", version);
        if (suggested) out.set("suggestedServerUrl", *suggested);
        return jsonReply(200, out);
    };
    // checkAddressField lets through a readable address or an empty field.
    const auto server = parseHttpUrl(suggested.value_or(*serverUrl));
    if (!server) co_return answer(false, msgNeedServer, "");
    const std::string username = clampField(body->username);
    std::string password = std::string(trimSpace(body->password));
    const SignIn signIn = username.empty() && password.empty() ? SignIn::blank : SignIn::given;
    if (password.empty() && signIn == SignIn::given) {
        // Like the AI key, the stored password goes only to the server it was
        // stored for.
        const auto stored = co_await freshSettings(services.config);
        const NavidromeSettings nav = effectiveNavidrome(stored->file, services.config.env);
        if (nav.envPasswordWithheld) logf(logEnvPasswordWithheld, serverOf(nav.serverUrl));
        auto reused = secretForEmptyField(nav.password, nav.serverUrl, server->normalized);
        if (!reused || nav.envPasswordWithheld) co_return answer(false, msgNeedPassword, "");
        password = std::move(*reused);
    }
    const NavidromeVerdict verdict =
        co_await checkNavidrome(*services.http, *server, username, password, signIn, req.cancel);
    // What was reached is the server's address: the outcome is its own, and
    // the page offers the address beside the field.
    if (suggested) {
        co_return answer(verdict.ok, formatText(msgWebPage, {*suggested}) + verdict.message, verdict.serverVersion);
    }
    co_return answer(verdict.ok, verdict.message, verdict.serverVersion);
}

}  // namespace melvo
