#pragma once
// Which proxy a transfer goes through, from the usual variables: HTTP_PROXY
// (or http_proxy) for http URLs, HTTPS_PROXY (or https_proxy) for https URLs,
// NO_PROXY (or no_proxy) for the hosts that go direct. The upper-case name
// wins when both are set. Loopback destinations (core/host_scope) never use
// a proxy.
#include <string>
#include <string_view>

#include "core/env.hpp"

namespace melvo {

struct ProxyChoice {
    std::string proxy;    // empty: go direct
    std::string noProxy;  // curl's CURLOPT_NOPROXY list
};

ProxyChoice chooseProxy(std::string_view url, const EnvLookup& env);

}  // namespace melvo
