#pragma once
// Lists of entity tags as If-Match and If-None-Match carry them
// ("\"a\", W/\"b\""). Pure.
#include <functional>
#include <string_view>

namespace melvo::http {

struct EntityTag {
    bool weak = false;
    std::string_view quoted;  // the opaque tag with its quotes
};

// Whether `matches` holds for one tag of the list, tried in order up to the
// first that does. A value that is not a list of tags (from where it stops
// being one) matches nothing further; "*" is not a list here.
bool anyEntityTag(std::string_view list, const std::function<bool(const EntityTag&)>& matches);

}  // namespace melvo::http
