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

// Typographic quotes that small models write around JSON strings, each
// with the one that closes it.
struct QuotePair {
    std::string_view open, close;
};
constexpr QuotePair typographicQuotes[] = {{"\u201C", "\u201D"}, {"\u2018", "\u2019"}, {"\u300C", "\u300D"},
                                           {"\u300E", "\u300F"}};
// Written between elements in place of a comma.
constexpr std::string_view wideCommas[] = {"\uFF0C", "\u3001"};

const QuotePair* typographicOpenerAt(std::string_view text) {
    for (const QuotePair& q : typographicQuotes) {
        if (text.starts_with(q.open)) return &q;
    }
    return nullptr;
}

// Whether an array that is worth decoding could begin at text[at] == '['.
bool mayHoldElements(std::string_view text, std::size_t at) {
    std::size_t i = at + 1;
    while (i < text.size() && isJsonSpace(text[i])) ++i;
    if (i >= text.size()) return false;
    const char c = text[i];
    return c == '"' || c == '{' || c == ']' || text.substr(i).starts_with("null") || typographicOpenerAt(text.substr(i));
}

// The array at the start of text with its typographic quotes made JSON's:
// a string in such quotes becomes an ordinary one (a '"' or '\\' inside it
// escaped), a wide comma between elements a comma; strings in ASCII quotes
// stay as they are, typographic quotes inside them included. Nothing when
// the array holds no typographic quote or never closes.
std::optional<std::string> straightenedArray(std::string_view text) {
    std::string out;
    int depth = 0;
    bool changed = false;
    for (std::size_t i = 0; i < text.size();) {
        const char c = text[i];
        if (c == '"') {
            const std::size_t from = i++;
            while (i < text.size() && text[i] != '"') i += text[i] == '\\' ? 2 : 1;
            if (i >= text.size()) return std::nullopt;
            out.append(text.substr(from, ++i - from));
            continue;
        }
        if (const QuotePair* q = typographicOpenerAt(text.substr(i))) {
            const std::size_t close = text.find(q->close, i + q->open.size());
            if (close == std::string_view::npos) return std::nullopt;
            out.push_back('"');
            for (char inner : text.substr(i + q->open.size(), close - i - q->open.size())) {
                if (inner == '"' || inner == '\\') out.push_back('\\');
                if (inner == '\n') {
                    out.append("\\n");
                    continue;
                }
                out.push_back(inner);
            }
            out.push_back('"');
            i = close + q->close.size();
            changed = true;
            continue;
        }
        bool comma = false;
        for (std::string_view w : wideCommas) {
            if (text.substr(i).starts_with(w)) {
                out.push_back(',');
                i += w.size();
                comma = true;
                break;
            }
        }
        if (comma) continue;
        out.push_back(c);
        ++i;
        if (c == '[' || c == '{') ++depth;
        if ((c == ']' || c == '}') && --depth <= 0) return changed ? std::optional<std::string>(std::move(out)) : std::nullopt;
    }
    return std::nullopt;
}

}  // namespace

bool forEachJsonArray(std::string_view text, const std::function<bool(const std::vector<ReplyElement>&)>& visit) {
    int tries = 0;
    for (std::size_t at = text.find('['); at != std::string_view::npos; at = text.find('[', at + 1)) {
        if (!mayHoldElements(text, at)) continue;
        if (++tries > maxArrayTries) return false;
        const std::string_view rest = text.substr(at);
        auto value = json::parseFirstValue(rest, rest.size());
        if (!value || value->kind() != json::Value::Kind::Array) {
            const auto straightened = straightenedArray(rest);
            if (!straightened) continue;
            value = json::parseFirstValue(*straightened, straightened->size());
            if (!value || value->kind() != json::Value::Kind::Array) continue;
        }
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
