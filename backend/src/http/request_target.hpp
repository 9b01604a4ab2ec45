#pragma once
// Splitting a request target into its decoded path and raw query.
#include <optional>
#include <string>
#include <string_view>

namespace melvo {

struct RequestTarget {
    std::string path;   // percent-decoded
    std::string query;  // raw, without "?"
};

// Accepts origin form ("/p?q") and absolute form ("http://host/p?q"); gives
// nothing for any other form or for an invalid percent escape.
std::optional<RequestTarget> parseRequestTarget(std::string_view target);

// Percent-decodes; nothing when an escape is not "%" and two hex digits.
std::optional<std::string> percentDecode(std::string_view s);

}  // namespace melvo
