#include "ai/http_client_proxy.hpp"

#include <arpa/inet.h>
#include <curl/curl.h>

#include <memory>

#include "core/text.hpp"

namespace melvo {

namespace {

std::string firstSet(const std::function<std::string(std::string_view)>& env, std::string_view upper,
                     std::string_view lower) {
    std::string v(trimSpace(env(upper)));
    if (v.empty()) v = std::string(trimSpace(env(lower)));
    return v;
}

struct UrlParts {
    std::string scheme;
    std::string host;
};

UrlParts splitUrl(std::string_view url) {
    UrlParts parts;
    std::unique_ptr<CURLU, decltype(&curl_url_cleanup)> h(curl_url(), &curl_url_cleanup);
    if (!h || curl_url_set(h.get(), CURLUPART_URL, std::string(url).c_str(), 0) != CURLUE_OK) return parts;
    char* part = nullptr;
    if (curl_url_get(h.get(), CURLUPART_SCHEME, &part, 0) == CURLUE_OK) {
        parts.scheme = asciiLower(part);
        curl_free(part);
    }
    if (curl_url_get(h.get(), CURLUPART_HOST, &part, 0) == CURLUE_OK) {
        parts.host = part;
        curl_free(part);
    }
    return parts;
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

ProxyChoice chooseProxy(std::string_view url, const std::function<std::string(std::string_view)>& env) {
    ProxyChoice choice;
    UrlParts parts = splitUrl(url);
    choice.noProxy = firstSet(env, "NO_PROXY", "no_proxy");
    if (parts.scheme == "https")
        choice.proxy = firstSet(env, "HTTPS_PROXY", "https_proxy");
    else if (parts.scheme == "http")
        choice.proxy = firstSet(env, "HTTP_PROXY", "http_proxy");
    if (parts.host.empty() || isLoopbackHost(parts.host)) choice.proxy.clear();
    return choice;
}

}  // namespace melvo
