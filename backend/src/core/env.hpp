#pragma once
// The one way to read the environment. Code that reads settings takes an
// EnvLookup, so tests hand it a table instead of changing the process.
#include <functional>
#include <string>
#include <string_view>

namespace melvo {

// The raw value of a variable, empty when unset.
using EnvLookup = std::function<std::string(std::string_view name)>;

// The process environment as an EnvLookup.
std::string processEnv(std::string_view name);

// The variable's value trimmed, or fallback (untouched) when that is empty.
std::string envOrDefault(const EnvLookup& env, std::string_view name, std::string_view fallback);
std::string envOrDefault(std::string_view name, std::string_view fallback);

}  // namespace melvo
