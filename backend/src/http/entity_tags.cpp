#include "http/entity_tags.hpp"

namespace melvo::http {

namespace {

bool isSpaceOrComma(char c) { return c == ' ' || c == '\t' || c == ','; }

}  // namespace

bool anyEntityTag(std::string_view list, const std::function<bool(const EntityTag&)>& matches) {
    std::size_t i = 0;
    while (i < list.size()) {
        if (isSpaceOrComma(list[i])) {
            ++i;
            continue;
        }
        const bool weak = list.substr(i, 2) == "W/";
        if (weak) i += 2;
        if (i >= list.size() || list[i] != '"') return false;
        const std::size_t close = list.find('"', i + 1);
        if (close == std::string_view::npos) return false;
        if (matches(EntityTag{weak, list.substr(i, close + 1 - i)})) return true;
        i = close + 1;
    }
    return false;
}

}  // namespace melvo::http
