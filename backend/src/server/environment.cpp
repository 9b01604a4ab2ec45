#include <cstdlib>
#include <string>

#include "server/server.hpp"

namespace melvo {

std::string processEnv(std::string_view name) {
    const char* v = std::getenv(std::string(name).c_str());
    return v ? std::string(v) : std::string();
}

}  // namespace melvo
