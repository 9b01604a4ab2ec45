#include "chat_api/wire_format.hpp"

#include <array>

namespace melvo {

const WireFormat& openAiFormat();     // openai_format.cpp
const WireFormat& anthropicFormat();  // anthropic_format.cpp

std::span<const WireFormat* const> wireFormats() {
    static const std::array<const WireFormat*, 2> all = {&openAiFormat(), &anthropicFormat()};
    return all;
}

const WireFormat& wireFormatFor(Provider provider) {
    for (const WireFormat* format : wireFormats()) {
        if (format->provider() == provider) return *format;
    }
    return *wireFormats().front();
}

const WireFormat& otherWireFormat(const WireFormat& format) {
    for (const WireFormat* other : wireFormats()) {
        if (other != &format) return *other;
    }
    return format;
}

}  // namespace melvo
