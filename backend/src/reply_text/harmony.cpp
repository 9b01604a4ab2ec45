#include "reply_text/harmony.hpp"

#include "core/text.hpp"

namespace melvo {

namespace {

constexpr std::string_view channelMarker = "<|channel|>";
constexpr std::string_view messageMarker = "<|message|>";
constexpr std::string_view messageEnds[] = {"<|end|>", "<|return|>", "<|call|>", "<|start|>", "<|channel|>"};

std::size_t messageEnd(std::string_view text, std::size_t from) {
    std::size_t end = text.size();
    for (std::string_view marker : messageEnds) end = std::min(end, text.find(marker, from));
    return end;
}

}  // namespace

std::optional<std::string> harmonyFinalChannel(std::string_view text) {
    std::size_t at = text.find(channelMarker);
    if (at == std::string_view::npos) return std::nullopt;
    std::optional<std::string_view> final;
    for (; at != std::string_view::npos; at = text.find(channelMarker, at)) {
        at += channelMarker.size();
        const std::size_t message = text.find(messageMarker, at);
        if (message == std::string_view::npos) break;
        // The name ends at the first space or marker: "final <|constrain|>json".
        std::string_view name = text.substr(at, message - at);
        name = trimSpace(name.substr(0, std::min(name.find(' '), name.find("<|"))));
        const std::size_t begin = message + messageMarker.size();
        const std::size_t end = messageEnd(text, begin);
        if (name == "final") final = text.substr(begin, end - begin);
        at = end;
    }
    return std::string(final.value_or(std::string_view()));
}

}  // namespace melvo
