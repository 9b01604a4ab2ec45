#pragma once
// The one record that receives every request. Built once at start-up,
// read-only afterwards; what it points to guards its own mutable state.
#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

namespace melvo {

class configStore;  // config/config_store.hpp
class httpClient;   // ai/http_client.hpp
class rateLimiter;  // server/rate_limiter.hpp

// Lookup of an environment variable: the raw value, empty when unset.
using EnvLookup = std::function<std::string(std::string_view name)>;

struct server {
    std::string staticDir;
    std::shared_ptr<configStore> store;
    std::chrono::milliseconds aiTimeout{30000};
    EnvLookup env;
    std::shared_ptr<httpClient> client;
    std::shared_ptr<rateLimiter> limiter;
};

// The process environment as an EnvLookup.
std::string processEnv(std::string_view name);

}  // namespace melvo
