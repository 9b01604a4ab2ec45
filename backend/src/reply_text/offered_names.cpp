#include "reply_text/offered_names.hpp"

namespace melvo {

namespace {

char lowerAscii(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

}  // namespace

std::string foldCaseAndWidth(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        const auto byte = [&](std::size_t at) { return static_cast<unsigned char>(text[at]); };
        // U+FF01–U+FF5E are EF BC 81–EF BC BF and EF BD 80–EF BD 9E; U+3000 is E3 80 80.
        if (i + 2 < text.size() && byte(i) == 0xEF && (byte(i + 1) == 0xBC || byte(i + 1) == 0xBD)) {
            const unsigned codePoint = 0xFF00u + ((byte(i + 1) & 0x03u) << 6) + (byte(i + 2) & 0x3Fu);
            if (codePoint >= 0xFF01 && codePoint <= 0xFF5E && (byte(i + 2) & 0xC0u) == 0x80) {
                out.push_back(lowerAscii(static_cast<char>(codePoint - 0xFEE0u)));
                i += 2;
                continue;
            }
        }
        if (i + 2 < text.size() && byte(i) == 0xE3 && byte(i + 1) == 0x80 && byte(i + 2) == 0x80) {
            out.push_back(' ');
            i += 2;
            continue;
        }
        out.push_back(lowerAscii(text[i]));
    }
    return out;
}

OfferedNames::OfferedNames(const std::unordered_set<std::string>& offered) : offered_(offered) {
    for (const std::string& name : offered) {
        auto [at, added] = byFolded_.emplace(foldCaseAndWidth(name), name);
        if (!added) at->second.clear();
    }
}

std::optional<std::string> OfferedNames::find(std::string_view text) const {
    if (text.empty()) return std::nullopt;
    if (const auto exact = offered_.find(std::string(text)); exact != offered_.end()) return *exact;
    const auto folded = byFolded_.find(foldCaseAndWidth(text));
    if (folded == byFolded_.end() || folded->second.empty()) return std::nullopt;
    return folded->second;
}

}  // namespace melvo
