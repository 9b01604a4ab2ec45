#pragma once
// Local model servers as owners paste them: the address of the server's own
// native API instead of its OpenAI-compatible endpoint, and model names
// without the tag under which the server lists them.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace melvo {

// The native path of the address ("/api/chat", "/api/generate" or
// "/api/tags", a trailing slash allowed), on any host and port; nothing for
// any other address.
std::optional<std::string_view> nativeApiPath(std::string_view url);

// The OpenAI-compatible endpoint on the same scheme, host and port as a
// native address ("/v1/chat/completions", the path's prefix and the query
// dropped); nothing when nativeApiPath finds none.
std::optional<std::string> openAiEndpointForNative(std::string_view url);

// Whether the model is in the list: as written, or, for a name without a
// tag, as "<name>:latest", which local servers list for it.
bool modelListed(const std::vector<std::string>& ids, std::string_view model);

}  // namespace melvo
