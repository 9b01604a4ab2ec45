#include "http/json_reply.hpp"

#include "core/json_writer.hpp"

namespace melvo {

namespace {

// Sent instead of a reply whose value cannot be encoded.
constexpr std::string_view encodeFailureText = R"({"error":"服务器内部错误"})";

}  // namespace

http::Response jsonReply(int status, const json::Value& value) {
    auto text = json::encode(value);
    if (!text) return http::plainTextError(500, encodeFailureText);
    http::Response r;
    r.status = status;
    r.headers.set("Content-Type", "application/json; charset=utf-8");
    r.headers.set("Cache-Control", "no-store");
    r.headers.set("X-Content-Type-Options", "nosniff");
    r.body = std::move(*text);
    return r;
}

http::Response errorReply(int status, std::string_view message) {
    return jsonReply(status, json::Value::object({{"error", json::Value(message)}}));
}

}  // namespace melvo
