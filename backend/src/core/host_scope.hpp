#pragma once
// Whether traffic to a host stays on this machine or the local network, for
// telling an owner when a plain-http address would carry a secret across the
// internet in the clear.
#include <string_view>

namespace melvo {

// True for loopback (127.0.0.0/8, ::1, "localhost" and names under
// ".localhost"), link-local (169.254.0.0/16, fe80::/10, names under
// ".local") and private networks (10.0.0.0/8, 172.16.0.0/12, 192.168.0.0/16,
// fc00::/7, names under ".home.arpa"); an IPv4 address inside IPv6
// (::ffff:a.b.c.d) counts as that address. An IPv6 address may come in
// brackets, a name in any letter case. Any other name is false: where it
// leads is not known here.
bool isLocalNetworkHost(std::string_view host);

}  // namespace melvo
