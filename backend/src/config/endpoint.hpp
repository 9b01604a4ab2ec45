#pragma once
// Reading http(s) addresses: the check of an address that the settings page
// stores, and the normalised form that model calls are sent to.
#include <string>
#include <string_view>

#include "core/result.hpp"

namespace melvo {

enum class addressProblem {
    none,
    notHttp,      // unparsable, no host, or a scheme other than http/https
    hasUserInfo,  // a name or password before the host
};

struct httpUrl {
    addressProblem problem = addressProblem::notHttp;
    // Scheme in lower case; characters that may not stand raw after the
    // authority (a space, non-ASCII bytes, quotes ...) percent-encoded; the
    // rest as given. Empty unless problem is none.
    std::string normalized;
};

// An http or https URL with a host and a numeric (or no) port. Control
// characters anywhere make it unreadable.
httpUrl parseHttpUrl(std::string_view url);

inline addressProblem checkHttpAddress(std::string_view url) { return parseHttpUrl(url).problem; }

inline constexpr std::string_view notHttpSuffix = "填写有误，需要以 http:// 或 https:// 开头的完整地址";
inline constexpr std::string_view userInfoSuffix = "里不要带账号密码";

// The clamped field, stored as typed (not rewritten); empty is accepted. The
// error message is the label followed directly by the suffix above.
Result<std::string> normalizeEndpoint(std::string_view value, std::string_view label);

}  // namespace melvo
