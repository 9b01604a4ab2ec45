#include "config/file_version.hpp"

#include <cstdint>
#include <cstdio>

#include "core/text.hpp"

namespace melvo {

namespace {

// FNV-1a, 64 bits, from the given start: two runs from different starts give
// a 128-bit digest, far beyond what the edits of one file could collide in.
std::uint64_t fnv1a(std::string_view data, std::uint64_t hash) {
    for (const char c : data) {
        hash ^= static_cast<unsigned char>(c);
        hash *= 0x100000001b3ULL;
    }
    return hash;
}

std::string hex(std::uint64_t n) {
    char out[17];
    std::snprintf(out, sizeof out, "%016llx", static_cast<unsigned long long>(n));
    return out;
}

bool isSpaceOrComma(char c) { return c == ' ' || c == '\t' || c == ','; }

}  // namespace

std::string fileVersionTag(std::string_view path, const std::optional<std::string>& bytes) {
    if (path.empty()) return "\"none\"";
    std::string input(path);
    input.push_back('\0');
    const char* kind = "u-";
    if (bytes) {
        kind = "c-";
        input += *bytes;
    }
    const std::string digest = hex(fnv1a(input, 0xcbf29ce484222325ULL)) + hex(fnv1a(input, 0x84222325cbf29ce4ULL));
    const std::string size = bytes ? std::to_string(bytes->size()) + "-" : std::string();
    return "\"" + std::string(kind) + size + digest + "\"";
}

bool ifMatchAllows(std::string_view ifMatch, std::string_view current, bool fileExists) {
    const std::string_view value = trimSpace(ifMatch);
    if (value == "*") return fileExists;
    std::size_t i = 0;
    while (i < value.size()) {
        if (isSpaceOrComma(value[i])) {
            ++i;
            continue;
        }
        const bool weak = value.substr(i, 2) == "W/";
        if (weak) i += 2;
        if (i >= value.size() || value[i] != '"') return false;
        const std::size_t close = value.find('"', i + 1);
        if (close == std::string_view::npos) return false;
        const std::string_view tag = value.substr(i, close + 1 - i);
        if (!weak && tag == current) return true;
        i = close + 1;
    }
    return false;
}

}  // namespace melvo
