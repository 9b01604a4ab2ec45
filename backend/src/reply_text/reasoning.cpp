#include "reply_text/reasoning.hpp"

#include "reply_text/harmony.hpp"

#include "core/json_reader.hpp"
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

// One past the "]" that closes the "[" at `at`, skipping JSON strings; npos
// when it is never closed.
std::size_t closingBracket(std::string_view text, std::size_t at) {
    int depth = 0;
    bool inString = false;
    for (std::size_t i = at; i < text.size(); ++i) {
        const char c = text[i];
        if (inString) {
            if (c == '\\') ++i;
            else if (c == '"') inString = false;
        } else if (c == '"') {
            inString = true;
        } else if (c == '[' || c == '{') {
            ++depth;
        } else if (c == ']' || c == '}') {
            if (--depth == 0) return c == ']' ? i + 1 : std::string_view::npos;
            if (depth < 0) return std::string_view::npos;
        }
    }
    return std::string_view::npos;
}

// Openings tried, from the end, before giving up.
constexpr int maxLastArrayTries = 64;

}  // namespace

std::string lastJsonArray(std::string_view text) {
    std::size_t bestAt = std::string_view::npos, bestEnd = 0;
    int tries = 0;
    for (std::size_t at = text.rfind('['); at != std::string_view::npos && tries < maxLastArrayTries;
         at = at == 0 ? std::string_view::npos : text.rfind('[', at - 1)) {
        ++tries;
        const std::size_t end = closingBracket(text, at);
        if (end == std::string_view::npos) continue;
        // An earlier array that ends before the one found is another list.
        if (bestAt != std::string_view::npos && end < bestEnd) break;
        if (json::parseDocument(text.substr(at, end - at))) {
            bestAt = at;
            bestEnd = end;
        }
    }
    return bestAt == std::string_view::npos ? std::string() : std::string(text.substr(bestAt, bestEnd - bestAt));
}

namespace {

std::string stripThinkingTags(std::string_view reply) {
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

}  // namespace

std::string stripReasoning(std::string_view reply) {
    if (auto final = harmonyFinalChannel(reply)) return stripThinkingTags(*final);
    return stripThinkingTags(reply);
}

}  // namespace melvo
