#include "config/file_version.hpp"

#include "core/content_digest.hpp"
#include "core/text.hpp"
#include "http/entity_tags.hpp"

namespace melvo {

std::string fileVersionTag(std::string_view path, const std::optional<std::string>& bytes) {
    if (path.empty()) return "\"none\"";
    std::string input(path);
    input.push_back('\0');
    const char* kind = "u-";
    if (bytes) {
        kind = "c-";
        input += *bytes;
    }
    ContentDigest digest;
    digest.add(input);
    const std::string size = bytes ? std::to_string(bytes->size()) + "-" : std::string();
    return "\"" + std::string(kind) + size + digest.hex() + "\"";
}

bool ifMatchAllows(std::string_view ifMatch, std::string_view current, bool fileExists) {
    const std::string_view value = trimSpace(ifMatch);
    if (value == "*") return fileExists;
    return http::anyEntityTag(value, [current](const http::EntityTag& tag) {
        return !tag.weak && tag.quoted == current;
    });
}

}  // namespace melvo
