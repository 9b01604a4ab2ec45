#include "core/json_binder.hpp"

#include <charconv>
#include <limits>

#include "core/format.hpp"
#include "core/text.hpp"

namespace melvo::json {

namespace {

constexpr std::string_view typeErrorFormat = "JSON 值的类型不对：应为%s，实际是%s";
constexpr std::string_view fieldErrorPrefix = "字段 ";

const char* kindName(Value::Kind k) {
    switch (k) {
        case Value::Kind::Null: return "null";
        case Value::Kind::Bool: return "布尔值";
        case Value::Kind::Number: return "数字";
        case Value::Kind::String: return "字符串";
        case Value::Kind::Array: return "数组";
        case Value::Kind::Object:
        case Value::Kind::Record: return "对象";
    }
    return "未知";
}

std::string_view expectedName(std::string_view expected) {
    if (expected == "string") return "字符串";
    if (expected == "integer" || expected == "int") return "整数";
    if (expected == "bool" || expected == "boolean") return "布尔值";
    if (expected == "array") return "数组";
    if (expected == "object") return "对象";
    return expected;
}

}  // namespace

bool keyMatches(std::string_view key, std::string_view name) {
    // The only non-ASCII characters that fold to ASCII letters.
    constexpr std::string_view kelvinSign = "\xE2\x84\xAA";  // U+212A, folds to k
    constexpr std::string_view longS = "\xC5\xBF";           // U+017F, folds to s
    std::size_t k = 0;
    for (char n : name) {
        if (k >= key.size()) return false;
        const char lower = (n >= 'A' && n <= 'Z') ? static_cast<char>(n - 'A' + 'a') : n;
        const auto c = static_cast<unsigned char>(key[k]);
        if (c < 0x80) {
            const char keyLower = (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : static_cast<char>(c);
            if (keyLower != lower) return false;
            ++k;
        } else if (lower == 'k' && key.substr(k).starts_with(kelvinSign)) {
            k += kelvinSign.size();
        } else if (lower == 's' && key.substr(k).starts_with(longS)) {
            k += longS.size();
        } else {
            return false;
        }
    }
    return k == key.size();
}

const Value* memberMatching(const Value& v, std::string_view name) {
    if (!v.isObject()) return nullptr;
    const Value* found = nullptr;
    for (const Member& m : v.members()) {
        if (keyMatches(m.first, name)) found = &m.second;
    }
    return found;
}

std::string_view stringMatching(const Value* v, std::string_view name) {
    const Value* m = v ? memberMatching(*v, name) : nullptr;
    return m && m->kind() == Value::Kind::String ? std::string_view(m->text()) : std::string_view();
}

Result<void> FieldSet::apply(const Value& object) const {
    if (!object.isObject()) return typeError(object, "object");
    for (const Member& m : object.members()) {
        for (const Entry& field : fields_) {
            if (!keyMatches(m.first, field.name)) continue;
            if (auto done = field.bindValue(m.second); !done.ok()) {
                // Name the field; a nested record's error already names its own.
                std::string text(fieldErrorPrefix);
                text.append(field.name);
                if (done.error().text.starts_with(fieldErrorPrefix)) {
                    text.push_back('.');
                    text.append(done.error().text.substr(fieldErrorPrefix.size()));
                } else {
                    text.append("：").append(done.error().text);
                }
                return Error{std::move(text)};
            }
            break;
        }
    }
    return {};
}

Error typeError(const Value& v, std::string_view expected) {
    return Error{formatText(typeErrorFormat, {expectedName(expected), kindName(v.kind())})};
}

Result<void> bindString(const Value& v, std::string& out) {
    if (v.isNull()) return {};
    if (v.kind() != Value::Kind::String) return typeError(v, "string");
    out = v.text();
    return {};
}

Result<void> bindInt(const Value& v, std::int64_t& out) {
    if (v.isNull()) return {};
    if (v.kind() != Value::Kind::Number) return typeError(v, "integer");
    const std::string& t = v.text();
    std::int64_t n = 0;
    auto [end, ec] = std::from_chars(t.data(), t.data() + t.size(), n);
    if (ec != std::errc() || end != t.data() + t.size()) return typeError(v, "integer");
    out = n;
    return {};
}

Result<void> bindBool(const Value& v, bool& out) {
    if (v.isNull()) return {};
    if (v.kind() != Value::Kind::Bool) return typeError(v, "bool");
    out = v.asBool();
    return {};
}

}  // namespace melvo::json
