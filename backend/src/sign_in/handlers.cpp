#include "sign_in/handlers.hpp"

#include <atomic>
#include <boost/asio/thread_pool.hpp>

#include "core/format.hpp"
#include "core/log.hpp"
#include "core/url.hpp"
#include "http/blocking.hpp"
#include "http/json_body.hpp"
#include "http/json_reply.hpp"
#include "sign_in/session_cookie.hpp"
#include "sign_in/sign_in_page.hpp"

namespace melvo {

namespace {

constexpr std::string_view msgSignInRequired = "请先登录设置页面";
constexpr std::string_view msgWrongPassword = "密码不对，请重新输入。";
constexpr std::string_view msgTooManyAttempts = "登录失败次数太多，请 %d 秒后再试。";
constexpr std::string_view msgBusy = "同时登录的请求太多，请稍后再试。";
constexpr std::string_view msgNoSession = "无法创建登录会话，请稍后再试。";
constexpr std::string_view logSignedIn = "设置页面已登录（%s）";
constexpr std::string_view logWrongPassword = "设置页面登录失败：密码不对（%s）";
constexpr std::string_view logNoRandom = "设置页面登录失败：无法生成随机会话号";
constexpr std::string_view unknownClient = "地址未知";

// A form with one password field; more is no sign-in form.
constexpr std::size_t maxFormBytes = 4096;
// Hash checks waiting or running at once; a burst past it is turned away
// rather than queued without end.
constexpr int maxHashChecks = 8;

// Hashing takes a good part of a second: one thread of its own, so that
// sign-ins never hold up the reads and saves of the configuration, and a
// flood of them never takes more than one core.
boost::asio::thread_pool& hashPool() {
    static boost::asio::thread_pool pool(1);
    return pool;
}

std::atomic<int> hashChecks{0};

std::string clientText(const std::optional<boost::asio::ip::address>& peer) {
    return peer ? peer->to_string() : std::string(unknownClient);
}

http::Response toSettingsPage(std::string_view setCookie) {
    http::Response reply = seeSettingsPage();
    reply.headers.set("Set-Cookie", setCookie);
    return reply;
}

boost::asio::awaitable<std::optional<bool>> passwordMatches(const PasswordCheck& check, std::string typed) {
    if (!check.isHash()) co_return check.matches(typed);
    if (hashChecks.fetch_add(1) >= maxHashChecks) {
        hashChecks.fetch_sub(1);
        co_return std::nullopt;
    }
    const bool ok = co_await runBlockingOn(hashPool(), [&check, &typed] { return check.matches(typed); });
    hashChecks.fetch_sub(1);
    co_return ok;
}

}  // namespace

std::optional<boost::asio::ip::address> allowanceAddress(const std::optional<boost::asio::ip::address>& peer) {
    if (!peer || !peer->is_v6()) return peer;
    auto v6 = peer->to_v6();
    if (v6.is_v4_mapped()) return boost::asio::ip::address(boost::asio::ip::make_address_v4(boost::asio::ip::v4_mapped, v6));
    auto bytes = v6.to_bytes();
    std::fill(bytes.begin() + 8, bytes.end(), 0);
    return boost::asio::ip::address(boost::asio::ip::address_v6(bytes));
}

http::Response seeSettingsPage() {
    http::Response reply;
    reply.status = 303;
    reply.headers.set("Location", settingsPagePath);
    reply.headers.set("Cache-Control", "no-store");
    return reply;
}

bool signedIn(const SettingsAccess& access, const http::Request& req) {
    const auto now = SessionTable::Clock::now();
    for (const auto id : cookieValues(req.headers, sessionCookieName)) {
        if (access.sessions.isOpen(id, now)) return true;
    }
    return false;
}

http::Response signInRequired() { return errorReply(401, msgSignInRequired); }

http::Response sessionReport() { return jsonReply(200, json::Value::object({{"signedIn", true}})); }

HandlerResult handleSignIn(SettingsAccess& access, http::Request& req) {
    // Counted before the password is looked at, so that tries sent at once
    // cannot all slip in before the first failure is counted.
    const auto client = allowanceAddress(req.peer);
    const auto now = RateLimiter::Clock::now();
    if (access.attempts.limited(client, {}, now)) {
        const std::int64_t wait = access.attempts.retryAfter(client, {}, now);
        http::Response refusal = signInPage(429, formatText(msgTooManyAttempts, {wait}));
        refusal.headers.set("Retry-After", std::to_string(wait));
        co_return refusal;
    }
    const std::string body = co_await req.readBody(maxFormBytes + 1);
    if (body.size() > maxFormBytes) co_return signInPage(413, msgBodyTooLarge);
    const auto matched = co_await passwordMatches(access.password, formField(body, "password").value_or(""));
    if (!matched) co_return signInPage(503, msgBusy);
    if (!*matched) {
        logf(logWrongPassword, clientText(req.peer));
        co_return signInPage(401, msgWrongPassword);
    }
    const auto id = access.sessions.open(SessionTable::Clock::now());
    if (!id) {
        logf(logNoRandom);
        co_return signInPage(500, msgNoSession);
    }
    access.attempts.forget(client, {});
    logf(logSignedIn, clientText(req.peer));
    const auto lifetime = std::chrono::duration_cast<std::chrono::seconds>(SessionTable::lifetime).count();
    co_return toSettingsPage(sessionCookie(*id, lifetime, cameOverHttps(req.headers)));
}

HandlerResult handleSignOut(SettingsAccess& access, http::Request& req) {
    for (const auto id : cookieValues(req.headers, sessionCookieName)) access.sessions.close(id);
    co_return toSettingsPage(removedSessionCookie(cameOverHttps(req.headers)));
}

}  // namespace melvo
