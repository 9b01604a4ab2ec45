#pragma once
// The check of an address field that the settings page saves.
#include <string>
#include <string_view>

#include "core/result.hpp"

namespace melvo {

inline constexpr std::string_view notHttpSuffix = "填写有误，需要以 http:// 或 https:// 开头的完整地址。";
inline constexpr std::string_view userInfoSuffix = "里不要带账号密码。";

// The clamped field, stored as typed (not rewritten); empty is accepted. The
// error message is the label followed directly by the suffix above.
Result<std::string> checkAddressField(std::string_view value, std::string_view label);

// The labels of the two address fields, as the settings page names them.
inline constexpr std::string_view serverUrlLabel = "Navidrome 地址";
inline constexpr std::string_view apiUrlLabel = "AI API 地址";

}  // namespace melvo
