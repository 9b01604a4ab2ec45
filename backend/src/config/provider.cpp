#include "config/provider.hpp"

#include "core/text.hpp"

namespace melvo {

Provider parseProvider(std::string_view word) {
    return trimSpace(word) == "anthropic" ? Provider::anthropic : Provider::openAi;
}

std::string_view providerName(Provider provider) {
    return provider == Provider::anthropic ? "anthropic" : "openai";
}

}  // namespace melvo
