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

ProxyChoice chooseProxy(std::string_view url, const EnvLookup& env) {
    ProxyChoice choice;
    const auto parsed = parseHttpUrl(url);
    choice.noProxy = firstSet(env, "NO_PROXY", "no_proxy");
    if (!parsed) return choice;
    choice.proxy = parsed->scheme == "https" ? firstSet(env, "HTTPS_PROXY", "https_proxy")
                                             : firstSet(env, "HTTP_PROXY", "http_proxy");
    if (isLoopbackHost(parsed->host)) choice.proxy.clear();
    return choice;
}

}  // namespace melvo
