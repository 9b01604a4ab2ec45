#pragma once
// The one reader of JSON request bodies: at most `limit` bytes, the first JSON
// value in them bound onto a record; what follows that value is never looked
// at. A body that does not fit gives 413, anything unreadable 400.
#include <boost/asio/awaitable.hpp>
#include <cstddef>
#include <string>
#include <string_view>

#include "core/json_binder.hpp"
#include "core/json_reader.hpp"
#include "core/result.hpp"
#include "http/json_reply.hpp"
#include "http/message.hpp"

namespace melvo {

inline constexpr std::string_view msgBodyTooLarge = "请求体过大";
inline constexpr std::string_view msgBodyInvalid = "请求体必须是合法 JSON";

// The record, or the error reply that ends the request.
template <class T>
boost::asio::awaitable<Result<T, http::Response>> readJsonBody(http::Request& req, std::size_t limit) {
    // One byte past the limit tells a value that ends within it from one that does not.
    const std::string body = co_await req.readBody(limit + 1);
    auto first = json::parseFirstValue(body, limit);
    if (!first) co_return errorReply(first.error().tooLarge ? 413 : 400,
                                     first.error().tooLarge ? msgBodyTooLarge : msgBodyInvalid);
    T out{};
    if (!json::bind(*first, out).ok()) co_return errorReply(400, msgBodyInvalid);
    co_return out;
}

}  // namespace melvo
