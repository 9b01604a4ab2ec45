#pragma once
// Whether traffic to a host stays on this machine or the local network: for
// telling an owner when a plain-http address would carry a secret across the
// internet in the clear, and for letting a model on the home network go
// without a key.
#include <string_view>

namespace melvo {

// True for loopback (127.0.0.0/8, ::1, "localhost" and names under
// ".localhost"), link-local (169.254.0.0/16, fe80::/10, names under
// ".local"), private networks (10.0.0.0/8, 172.16.0.0/12, 192.168.0.0/16,
// fc00::/7, names under ".home.arpa") and single-label names ("nas",
// "ollama"; not "com." with its final dot), which only the home network's
// own resolver or a container network can answer. An IPv4 address counts in
// every form the resolver reads ("127.1", "0x7f000001", a bare number) and
// inside IPv6 (::ffff:a.b.c.d). An IPv6 address may come in brackets, a name
// in any letter case. Any other name is false: where it leads is not known
// here.
bool isLocalNetworkHost(std::string_view host);

}  // namespace melvo
