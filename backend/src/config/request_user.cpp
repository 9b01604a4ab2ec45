#include "config/request_user.hpp"

#include "core/text.hpp"

namespace melvo {

std::string requestUid(std::optional<std::string_view> headerValue) {
    if (!headerValue) return {};
    const std::string_view uid = trimSpace(*headerValue);
    if (uid.empty() || uid == "." || uid == ".." || uid.find_first_of("/\\") != std::string_view::npos) return {};
    return std::string(uid);
}

}  // namespace melvo
