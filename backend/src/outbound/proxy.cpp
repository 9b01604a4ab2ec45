#include "outbound/proxy.hpp"

#include "core/host_scope.hpp"
#include "core/text.hpp"
#include "core/url.hpp"

namespace melvo {

namespace {

std::string firstSet(const EnvLookup& env, std::string_view upper,
                     std::string_view lower) {
    std::string v(trimSpace(env(upper)));
    if (v.empty()) v = std::string(trimSpace(env(lower)));
    return v;
}

}  // namespace

ProxyTarget proxyTargetOf(std::string_view url) {
    const auto parsed = parseHttpUrl(url);
    if (!parsed) return {};
    return {true, parsed->scheme == "https", isLoopbackHost(parsed->host)};
}

ProxyChoice chooseProxy(const ProxyTarget& target, const EnvLookup& env) {
    ProxyChoice choice;
    choice.noProxy = firstSet(env, "NO_PROXY", "no_proxy");
    if (!target.valid || target.loopback) return choice;
    choice.proxy = target.https ? firstSet(env, "HTTPS_PROXY", "https_proxy") : firstSet(env, "HTTP_PROXY", "http_proxy");
    return choice;
}

ProxyChoice chooseProxy(std::string_view url, const EnvLookup& env) { return chooseProxy(proxyTargetOf(url), env); }

}  // namespace melvo
