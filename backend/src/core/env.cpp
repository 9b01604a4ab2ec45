/*
 * Reads settings through a lookup function; the overload without one passes processEnv, so both
 * share the same trimming and fallback.
 */
#include "core/env.hpp"

#include <cstdlib>

#include "core/text.hpp"

namespace melvo {

std::string processEnv(std::string_view name) {
    // getenv needs a terminating null, which a string_view does not promise, hence the temporary
    // string.
    const char* v = std::getenv(std::string(name).c_str());
    return v ? std::string(v) : std::string();
}

std::string envOrDefault(const EnvLookup& env, std::string_view name, std::string_view fallback) {
    const std::string raw = env(name);
    const std::string_view t = trimSpace(raw);
    return t.empty() ? std::string(fallback) : std::string(t);
}

std::string envOrDefault(std::string_view name, std::string_view fallback) {
    return envOrDefault(processEnv, name, fallback);
}

}  // namespace melvo
