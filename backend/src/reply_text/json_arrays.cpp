#include "reply_text/json_arrays.hpp"

#include "core/json_binder.hpp"
#include "core/json_reader.hpp"

namespace melvo {

namespace {

bool isJsonSpace(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

// Sets field from the first key of `keys` that the object holds as a string.
void readField(const json::Value& object, std::initializer_list<std::string_view> keys, std::string& field,
               bool numbersToo = false) {
    for (std::string_view key : keys) {
        const json::Value* v = json::memberMatching(object, key);
        if (!v) continue;
        if (v->kind() == json::Value::Kind::String || (numbersToo && v->kind() == json::Value::Kind::Number)) {
            field = v->text();
            return;
        }
    }
}

ReplyElement elementOf(const json::Value& v) {
    ReplyElement e;
    switch (v.kind()) {
        case json::Value::Kind::Null: e.kind = ReplyElement::Kind::string; break;
        case json::Value::Kind::String:
            e.kind = ReplyElement::Kind::string;
            e.text = v.text();
            break;
        case json::Value::Kind::Object:
        case json::Value::Kind::Record:
            e.kind = ReplyElement::Kind::object;
            readField(v, {"title", "song", "track"}, e.title);
            readField(v, {"artist", "singer"}, e.artist);
            readField(v, {"name"}, e.name);
            readField(v, {"id", "songId", "song_id"}, e.id, true);
            break;
        default: break;
    }
    return e;
}

// Whether an array that is worth decoding could begin at text[at] == '['.
bool mayHoldElements(std::string_view text, std::size_t at) {
    std::size_t i = at + 1;
    while (i < text.size() && isJsonSpace(text[i])) ++i;
    if (i >= text.size()) return false;
    const char c = text[i];
    return c == '"' || c == '{' || c == ']' || text.substr(i).starts_with("null");
}

}  // namespace

bool forEachJsonArray(std::string_view text, const std::function<bool(const std::vector<ReplyElement>&)>& visit) {
    int tries = 0;
    for (std::size_t at = text.find('['); at != std::string_view::npos; at = text.find('[', at + 1)) {
        if (!mayHoldElements(text, at)) continue;
        if (++tries > maxArrayTries) return false;
        const std::string_view rest = text.substr(at);
        auto value = json::parseFirstValue(rest, rest.size());
        if (!value || value->kind() != json::Value::Kind::Array) continue;
        std::vector<ReplyElement> elements;
        elements.reserve(value->items().size());
        for (const json::Value& item : value->items()) elements.push_back(elementOf(item));
        if (visit(elements)) return true;
    }
    return false;
}

std::optional<ReplyElement> jsonObjectAt(std::string_view text) {
    std::size_t i = 0;
    while (i < text.size() && isJsonSpace(text[i])) ++i;
    if (i >= text.size() || text[i] != '{') return std::nullopt;
    const std::string_view rest = text.substr(i);
    auto value = json::parseFirstValue(rest, rest.size());
    if (!value) return std::nullopt;
    return elementOf(*value);
}

}  // namespace melvo
