#pragma once
// Every JSON reply of the service is built by jsonReply.
#include <string_view>

#include "core/json.hpp"
#include "http/message.hpp"

namespace melvo {

// Content-Type "application/json; charset=utf-8", Cache-Control "no-store",
// X-Content-Type-Options "nosniff" and the compact JSON text. When the value
// cannot be encoded: the plain-text 500 {"error":"服务器内部错误"}.
http::Response jsonReply(int status, const json::Value& value);

// jsonReply of {"error": message}.
http::Response errorReply(int status, std::string_view message);

}  // namespace melvo
