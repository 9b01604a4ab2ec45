#include "config/provider.hpp"

#include "core/text.hpp"

namespace melvo {

Provider parseProvider(std::string_view word) {
    return trimSpace(word) == "anthropic" ? Provider::anthropic : Provider::openAi;
}

std::optional<Provider> providerNamed(std::string_view word) {
    for (Provider p : {Provider::openAi, Provider::anthropic}) {
        if (word == providerName(p)) return p;
    }
    return std::nullopt;
}

std::string_view providerName(Provider provider) {
    return provider == Provider::anthropic ? "anthropic" : "openai";
}

}  // namespace melvo
