#pragma once
// The one classification of hosts: whether traffic to a host stays on this
// machine (never proxied), on the local network (no warning about a secret in
// the clear, and a model there may go without a key), or goes elsewhere.
#include <string_view>

namespace melvo {

enum class HostScope { loopback, localNetwork, elsewhere };

// Loopback: 127.0.0.0/8, ::1, "localhost" and names under ".localhost".
// Local network: link-local (169.254.0.0/16, fe80::/10, names under
// ".local"), private networks (10.0.0.0/8, 172.16.0.0/12, 192.168.0.0/16,
// fc00::/7, names under ".home.arpa") and single-label names ("nas",
// "ollama"; not "com." with its final dot), which only the home network's
// own resolver or a container network can answer. An IPv4 address counts in
// every form the resolver reads ("127.1", "0x7f000001", "0177.0.0.1", a bare
// number) and inside IPv6 (::ffff:a.b.c.d). An IPv6 address may come in
// brackets, a name in any letter case and with a final dot. Any other name is
// elsewhere: where it leads is not known here.
HostScope hostScope(std::string_view host);

inline bool isLoopbackHost(std::string_view host) { return hostScope(host) == HostScope::loopback; }
inline bool isLocalNetworkHost(std::string_view host) { return hostScope(host) != HostScope::elsewhere; }

}  // namespace melvo
