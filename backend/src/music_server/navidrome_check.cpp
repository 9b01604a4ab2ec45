#include "music_server/navidrome_check.hpp"

#include <random>

#include "core/format.hpp"
#include "core/json_reader.hpp"
#include "core/text.hpp"
#include "music_server/md5.hpp"
#include "core/url.hpp"

namespace melvo {

namespace {

constexpr std::string_view apiVersion = "1.16.1";
constexpr std::string_view clientName = "melvo";

constexpr std::string_view msgOk = "连接成功：%s 接受了这个账号。";
constexpr std::string_view msgWrongLogin = "用户名或密码错误。";
constexpr std::string_view msgReached = "连上了 %s，但没有填用户名和密码，所以没有检查登录。";
constexpr std::string_view msgSubsonicError = "服务器拒绝了请求（错误 %d）：%s。";

// The Subsonic error codes in the owner's words; the server's own English is
// shown only for a code not listed here.
struct CodeWords {
    std::string_view code;
    std::string_view words;
};
constexpr CodeWords subsonicCodes[] = {
    {"0", "服务器出错了（错误 0）：请看 Navidrome 的日志。"},
    {"10", "服务器说请求缺少参数（错误 10）：地址可能指向了别的服务。"},
    {"20", "服务器要求更新的客户端版本（错误 20）：请把 Melvo 升级到最新。"},
    {"30", "服务器版本太旧，不支持 Melvo 用的接口（错误 30）：请升级 Navidrome。"},
    {"41", "这个账号不能用密码令牌登录（错误 41），常见于 LDAP 等外部账号：请在 Navidrome 里改用本地账号。"},
    {"42", "服务器不接受这种登录方式（错误 42）：请在 Navidrome 里改用本地账号的用户名和密码。"},
    {"43", "服务器只接受一种登录方式，这次给了两种（错误 43）。"},
    {"44", "服务器不认这个 API Key（错误 44）：请改用用户名和密码。"},
    {"50", "这个账号没有权限（错误 50）：请在 Navidrome 里检查它的权限。"},
    {"60", "服务器的试用期已过（错误 60）。"},
    {"70", "服务器找不到要的内容（错误 70）：地址可能指向了别的服务。"},
};
constexpr std::string_view msgNotSubsonic = "这个地址回的不是 Navidrome（Subsonic）的回复：请检查地址是否指向 Navidrome。";
constexpr std::string_view msgHttpStatus = "这个地址回了 HTTP %d，不是 Navidrome（Subsonic）的回复：请检查地址。";

std::string randomSalt() {
    static constexpr char hex[] = "0123456789abcdef";
    std::random_device rd;
    std::string salt;
    for (int i = 0; i < 16; ++i) salt += hex[rd() & 15];
    return salt;
}

std::string textOf(const json::Value* v) {
    if (!v) return {};
    if (v->kind() == json::Value::Kind::String || v->kind() == json::Value::Kind::Number) return v->text();
    return {};
}

}  // namespace

std::string pingUrl(const HttpUrl& server, std::string_view username, std::string_view password,
                    std::string_view salt) {
    std::string base = server.origin + server.path;
    while (base.ends_with('/')) base.pop_back();
    return base + "/rest/ping.view?u=" + queryEscape(username) + "&s=" + std::string(salt) +
           "&t=" + md5Hex(std::string(password) + std::string(salt)) + "&v=" + std::string(apiVersion) +
           "&c=" + std::string(clientName) + "&f=json";
}

NavidromeVerdict diagnosePing(TransportFailure failure, std::string_view failureText, std::string_view host,
                              int status, std::string_view body, SignIn signIn) {
    NavidromeVerdict v;
    auto done = [&](std::string message) {
        v.message = std::move(message);
        return v;
    };
    if (failure != TransportFailure::none)
        return done(describeTransportFailure(failure, host, navidromeCheckLimit, failureText));
    auto doc = json::parseDocument(body);
    const json::Value* reply = doc && doc->isObject() ? doc->find("subsonic-response") : nullptr;
    if (!reply || !reply->isObject()) {
        if (status < 200 || status > 299) return done(formatText(msgHttpStatus, {status}));
        return done(std::string(msgNotSubsonic));
    }
    const std::string type = textOf(reply->find("type"));
    const std::string version = textOf(reply->find("serverVersion"));
    const std::string apiLevel = textOf(reply->find("version"));
    v.serverVersion = type.empty() ? "Subsonic " + apiLevel : type + " " + (version.empty() ? apiLevel : version);
    if (signIn == SignIn::blank) {
        v.ok = true;
        return done(formatText(msgReached, {v.serverVersion}));
    }
    if (textOf(reply->find("status")) == "ok") {
        v.ok = true;
        return done(formatText(msgOk, {v.serverVersion}));
    }
    const json::Value* error = reply->find("error");
    const std::string code = error && error->isObject() ? textOf(error->find("code")) : "";
    if (code == "40") return done(std::string(msgWrongLogin));
    for (const CodeWords& c : subsonicCodes) {
        if (c.code == code) return done(std::string(c.words));
    }
    const std::string message = error && error->isObject() ? textOf(error->find("message")) : "";
    std::string said(trimSpace(message));
    while (said.ends_with('.') || said.ends_with("。")) said.resize(said.size() - (said.ends_with('.') ? 1 : 3));
    return done(formatText(msgSubsonicError, {code.empty() ? std::string("?") : code, said}));
}

std::optional<std::string> suggestServerUrl(std::string_view url) {
    const auto parsed = parseHttpUrl(url);
    if (!parsed) return std::nullopt;
    // The page's own routes ("#/album/…") are in the fragment, which the
    // parsed path leaves out.
    const std::string& path = parsed->path;
    for (std::size_t at = 0; (at = path.find("/app", at)) != std::string::npos; at += 4) {
        const std::size_t end = at + 4;
        if (end == path.size() || path[end] == '/') return parsed->origin + path.substr(0, at);
    }
    return std::nullopt;
}

boost::asio::awaitable<NavidromeVerdict> checkNavidrome(HttpClient& client, const HttpUrl& server,
                                                        std::string_view username, std::string_view password,
                                                        SignIn signIn, CancelToken cancel) {
    ClientRequest ping;
    ping.method = "GET";
    ping.url = pingUrl(server, username, password, randomSalt());
    ping.maxBody = 65536;
    ping.deadline = std::chrono::steady_clock::now() + navidromeCheckLimit;
    ping.cancel = std::move(cancel);
    const ClientReply reply = co_await client.send(std::move(ping));
    co_return diagnosePing(reply.failure, reply.error, server.host + ":" + server.port, reply.status, reply.body,
                          signIn);
}

}  // namespace melvo
