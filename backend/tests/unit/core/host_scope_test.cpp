#include "core/host_scope.hpp"

#include <gtest/gtest.h>

#include <string_view>

namespace melvo {
namespace {

TEST(HostScope, LoopbackLinkLocalAndPrivateStayLocal) {
    const std::pair<std::string_view, bool> cases[] = {
        {"127.0.0.1", true},          {"127.255.0.9", true},         {"localhost", true},
        {"LocalHost.", true},         {"api.localhost", true},       {"10.1.2.3", true},
        {"172.16.0.1", true},         {"172.31.255.255", true},      {"172.32.0.1", false},
        {"172.15.0.1", false},        {"192.168.1.10", true},        {"192.169.1.10", false},
        {"169.254.10.1", true},       {"[::1]", true},               {"::1", true},
        {"[fe80::1]", true},          {"[fd12:3456::1]", true},      {"[fc00::1]", true},
        {"[::ffff:192.168.0.2]", true}, {"[::ffff:8.8.8.8]", false}, {"[2001:db8::1]", false},
        {"nas.local", true},          {"router.home.arpa", true},    {"8.8.8.8", false},
        {"100.64.0.1", false},        {"api.example.com", false},    {"localhost.example.com", false},
        {"evil-local.com", false},        {"0.0.0.0", false},            {"", false},
        {"127.8.0.1", true},          {"ollama.localhost", true},    {"10.0.0.1.example", false},
        {"home.arpa", false},         {"nas", true},
        {"Ollama", true},             {"local", true},               {"com.", false},
        {"nas.lan.example", false},   {"a..b", false},
        {"127.1", true},              {"0x7f000001", true},          {"134744072", false},
        {"3232235777", true},
    };
    for (const auto& [host, local] : cases) EXPECT_EQ(isLocalNetworkHost(host), local) << host;
}

TEST(HostScope, LoopbackInEverySpellingAndNothingElse) {
    const std::pair<std::string_view, HostScope> cases[] = {
        {"127.0.0.1", HostScope::loopback},         {"127.1", HostScope::loopback},
        {"0x7f000001", HostScope::loopback},        {"0X7F.1", HostScope::loopback},
        {"2130706433", HostScope::loopback},        {"0177.0.0.1", HostScope::loopback},
        {"[::ffff:127.0.0.1]", HostScope::loopback}, {"[::ffff:7f00:1]", HostScope::loopback},
        {"localhost.", HostScope::loopback},        {"LOCALHOST", HostScope::loopback},
        {"a.b.localhost.", HostScope::loopback},    {"[::1]", HostScope::loopback},
        {"10.1", HostScope::localNetwork},          {"0xc0a80001", HostScope::localNetwork},
        {"[::ffff:10.0.0.1]", HostScope::localNetwork}, {"0x08080808", HostScope::elsewhere},
        {"128.0.0.1", HostScope::elsewhere},        {"127.0.0.1.nip.io", HostScope::elsewhere},
        {"0x7f000001.example", HostScope::elsewhere}, {"127.0.0.1 ", HostScope::elsewhere},
        {"cafe.example", HostScope::elsewhere},     {"0.0.0.0", HostScope::elsewhere},
    };
    for (const auto& [host, scope] : cases) EXPECT_EQ(hostScope(host), scope) << host;
}

}  // namespace
}  // namespace melvo
