#include "core/host_scope.hpp"

#include <arpa/inet.h>

#include <cstdint>
#include <string>

#include "core/text.hpp"

namespace melvo {

namespace {

HostScope scopeOfV4(std::uint32_t a) {
    const auto in = [a](std::uint32_t net, int bits) { return (a >> (32 - bits)) == (net >> (32 - bits)); };
    if (in(0x7F000000, 8)) return HostScope::loopback;
    if (in(0x0A000000, 8) || in(0xAC100000, 12) || in(0xC0A80000, 16) || in(0xA9FE0000, 16))
        return HostScope::localNetwork;
    return HostScope::elsewhere;
}

// A name inside the zone (".local"), not the zone's own name.
bool underName(std::string_view name, std::string_view zone) {
    return name.size() > zone.size() && name.ends_with(zone);
}

// inet_aton reads every form the resolver takes for an address ("127.1",
// "0x7f000001", a bare number), so none of them passes for a name; it also
// takes what follows a space, which no host holds.
bool readV4(const std::string& name, std::uint32_t& out) {
    if (name.empty() || name.find_first_not_of("0123456789abcdefx.") != std::string::npos) return false;
    in_addr v4{};
    if (inet_aton(name.c_str(), &v4) == 0) return false;
    out = ntohl(v4.s_addr);
    return true;
}

}  // namespace

HostScope hostScope(std::string_view host) {
    if (host.size() >= 2 && host.front() == '[' && host.back() == ']') host = host.substr(1, host.size() - 2);
    std::string name = asciiLower(host);
    const bool absolute = name.ends_with('.');
    while (name.ends_with('.')) name.pop_back();  // "localhost." is the same name
    std::uint32_t v4 = 0;
    if (readV4(name, v4)) return scopeOfV4(v4);
    in6_addr v6{};
    if (inet_pton(AF_INET6, name.c_str(), &v6) == 1) {
        const std::uint8_t* b = v6.s6_addr;
        if (IN6_IS_ADDR_V4MAPPED(&v6))
            return scopeOfV4(std::uint32_t{b[12]} << 24 | std::uint32_t{b[13]} << 16 | std::uint32_t{b[14]} << 8 | b[15]);
        if (IN6_IS_ADDR_LOOPBACK(&v6)) return HostScope::loopback;
        if ((b[0] & 0xFE) == 0xFC || (b[0] == 0xFE && (b[1] & 0xC0) == 0x80)) return HostScope::localNetwork;
        return HostScope::elsewhere;
    }
    if (name == "localhost" || underName(name, ".localhost")) return HostScope::loopback;
    // A single label written with a final dot names a top-level domain.
    const bool singleLabel = !absolute && !name.empty() && name.find_first_of(".:") == std::string::npos;
    if (singleLabel || underName(name, ".local") || underName(name, ".home.arpa")) return HostScope::localNetwork;
    return HostScope::elsewhere;
}

}  // namespace melvo
