#pragma once
// The platform user a request comes from, which decides whose folder in the
// documents folder a new config.json goes to.
#include <optional>
#include <string>
#include <string_view>

namespace melvo {

// The user from the platform's user header (http/platform_user.hpp), its
// first value (nullopt when absent): trimmed;
// empty for ".", "..", or anything holding "/" or "\".
std::string requestUid(std::optional<std::string_view> headerValue);

}  // namespace melvo
