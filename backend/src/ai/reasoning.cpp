#include "ai/reasoning.hpp"

#include "core/text.hpp"

namespace melvo {

namespace {

struct Tag {
    std::size_t at = std::string_view::npos;  // where "<" stands; npos when none
    std::size_t end = 0;                      // one past ">"
    bool closing = false;
};

// The first reasoning tag at or after `from`; with onlyClosing, opening tags
// are passed over (inside a block a second opening tag means nothing).
Tag nextTag(std::string_view text, std::size_t from, bool onlyClosing) {
    static constexpr std::string_view names[] = {"think>", "thinking>"};
    for (std::size_t at = text.find('<', from); at != std::string_view::npos; at = text.find('<', at + 1)) {
        std::size_t nameAt = at + 1;
        const bool closing = nameAt < text.size() && text[nameAt] == '/';
        if (closing) ++nameAt;
        if (onlyClosing && !closing) continue;
        for (std::string_view name : names) {
            if (asciiIEquals(text.substr(nameAt, name.size()), name)) return Tag{at, nameAt + name.size(), closing};
        }
    }
    return Tag{};
}

}  // namespace

std::string stripReasoning(std::string_view reply) {
    std::string out;
    std::size_t pos = 0;
    for (;;) {
        const Tag tag = nextTag(reply, pos, false);
        if (tag.at == std::string_view::npos) {
            out.append(reply.substr(pos));
            return out;
        }
        if (tag.closing) {
            out.clear();
            pos = tag.end;
            continue;
        }
        out.append(reply.substr(pos, tag.at - pos));
        out.push_back('\n');
        const Tag close = nextTag(reply, tag.end, true);
        if (close.at == std::string_view::npos) return out;
        pos = close.end;
    }
}

}  // namespace melvo
