#pragma once
// Where the owner's address most likely leads: the endpoint they meant, the
// other form's path, the model list beside the endpoint. Pure functions of
// the address and the chosen form.
#include <optional>
#include <string>
#include <string_view>

#include "config/provider.hpp"

namespace melvo {

// The address the owner likely meant when `url` does not
// lead to the chosen form's endpoint: a base address gets the endpoint path,
// a path ending in a version segment ("v1", "v1beta", "v4", or "/openai")
// gets only "/chat/completions" or "/messages", a doubled "/v1" is made single, trailing slashes go, the
// other form's path is swapped for this one's. Nothing when the path already
// leads to the form's endpoint (WireFormat::isEndpointPath: for the
// OpenAI-compatible form any path ending in "/chat/completions" counts),
// or when `url` is no http(s) address. The query string is kept. A local
// server's native address ("/api/chat" and the like, see
// openAiEndpointForNative) gets that server's OpenAI-compatible endpoint,
// whichever form is chosen.
std::optional<std::string> suggestEndpoint(std::string_view url, Provider provider);

// Whether the address's path ends in the other form's endpoint: ".../messages"
// with the OpenAI-compatible form, ".../chat/completions" with Anthropic's.
// suggestEndpoint then offers the matching path.
bool pathOfOtherForm(std::string_view url, Provider provider);

// The provider's model list next to the endpoint: the endpoint's last part
// ("chat/completions", "messages") replaced by "models", "/models" added
// after a version segment, or "/v1/models" to a base address; the query
// string kept. Empty when `url` is no http(s) address.
std::string modelsUrlFor(std::string_view url);

// Whether the address has a model list beside it: a deployment address
// ("/openai/deployments/…") has none.
bool hasModelList(std::string_view url);

}  // namespace melvo
