#include "outbound/proxy.hpp"

#include <arpa/inet.h>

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

bool isLoopbackHost(std::string_view host) {
    if (host.size() >= 2 && host.front() == '[' && host.back() == ']') host = host.substr(1, host.size() - 2);
    if (asciiIEquals(host, "localhost")) return true;
    std::string h(host);
    in_addr v4{};
    if (inet_pton(AF_INET, h.c_str(), &v4) == 1) return (ntohl(v4.s_addr) >> 24) == 127;
    in6_addr v6{};
    if (inet_pton(AF_INET6, h.c_str(), &v6) == 1) return IN6_IS_ADDR_LOOPBACK(&v6);
    return false;
}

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
