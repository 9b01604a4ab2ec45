#pragma once
// The form a model API speaks, read once where the word enters (the file,
// the environment, a request) so that nothing compares the word after that.
#include <optional>
#include <string_view>

namespace melvo {

enum class Provider {
    openAi,     // chat completions: "Authorization: Bearer", choices[].message
    anthropic,  // messages: "x-api-key", content blocks
};

// "anthropic", white space around allowed; anything else, an empty word and
// other letter cases included, is the OpenAI-compatible form.
Provider parseProvider(std::string_view word);

// The form named exactly by its word ("openai" or "anthropic"), for files
// that must name a known form; nothing for any other word.
std::optional<Provider> providerNamed(std::string_view word);

// The word config.json and the API use: "openai" or "anthropic".
std::string_view providerName(Provider provider);

}  // namespace melvo
