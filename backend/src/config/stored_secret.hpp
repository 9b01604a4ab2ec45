#pragma once
// The one rule for a stored secret (the API key, the music server's
// password): it belongs to the server it was stored for. An empty field never
// carries it to another server, neither in a save nor in a connection check.
#include <optional>
#include <string>
#include <string_view>

namespace melvo {

// True when a secret stored for the address storedFor may be sent to target:
// both are http or https addresses with the same scheme, host and port (paths
// and queries may differ), or both are blank (the secret goes nowhere either
// way). Anything else is false, an address that does not read as http(s) on
// either side included. Pass effective addresses (the file's value when not
// blank, else the environment's).
bool mayStoredSecretGoTo(std::string_view storedFor, std::string_view target);

// What an empty secret field stands for when the secret is about to go to
// target: the stored secret when the rule lets it go there, empty when none
// is stored, nothing when it may not go there.
std::optional<std::string> secretForEmptyField(std::string_view stored, std::string_view storedFor,
                                               std::string_view target);

}  // namespace melvo
