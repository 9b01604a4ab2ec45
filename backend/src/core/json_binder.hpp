#pragma once
// The one binder every reader of JSON in the service uses: a JSON value onto a
// record of our own.
//
// Binding, in the manner of a reflection-based decoder: object keys match
// fields under Unicode simple case folding (so "SERVERURL", and even a key with
// U+212A KELVIN SIGN for 'k', fill the same field); unknown keys are ignored;
// null leaves a plain field as it is and resets an optional or a list; a value
// of the wrong type makes the whole document unreadable; a key given twice is
// applied in order, a repeated object over the earlier one.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "core/json.hpp"
#include "core/json_reader.hpp"
#include "core/result.hpp"

namespace melvo::json {

class FieldSet;

// A record is bindable when a free function `void bindFields(json::FieldSet&, T&)`
// is found for it (by argument-dependent lookup); it names each field once:
//     void bindFields(json::FieldSet& f, Song& s) { f.field("id", s.id); ... }
template <class T>
concept Bindable = requires(FieldSet& f, T& t) { bindFields(f, t); };

// Binds v onto out (which keeps the values of fields the document leaves out).
template <class T>
Result<void> bind(const Value& v, T& out);

// Field types: std::string, std::int64_t, bool, std::optional<bool>,
// Bindable records, std::optional<Record>, std::vector<std::string>,
// std::vector<Record>, and json::Value (any value, kept as read).
class FieldSet {
public:
    template <class F>
    void field(std::string_view name, F& target) {
        fields_.push_back({name, [&target](const Value& v) { return bind(v, target); }});
    }
    // A list of which only the first `first` elements are used: those are
    // built, the rest only checked to be of the element's JSON kind, so that
    // a long list costs no memory beyond what is used.
    template <class T>
    void field(std::string_view name, std::vector<T>& target, std::size_t first) {
        fields_.push_back({name, [&target, first](const Value& v) { return bindFirst(v, target, first); }});
    }

    // Used by bind(): applies one object's members in order.
    Result<void> apply(const Value& object) const;

private:
    struct Entry {
        std::string_view name;
        std::function<Result<void>(const Value&)> bindValue;
    };
    std::vector<Entry> fields_;
};

// True when key equals name under Unicode simple case folding. `name` is ASCII.
bool keyMatches(std::string_view key, std::string_view name);

// The member a binding would take: the last one whose key matches name as
// keyMatches does, or nullptr (also when v is no object).
const Value* memberMatching(const Value& v, std::string_view name);

// The text of that member when it is a string; empty otherwise (also for a
// null v).
std::string_view stringMatching(const Value* v, std::string_view name);

Result<void> bindString(const Value& v, std::string& out);
Result<void> bindInt(const Value& v, std::int64_t& out);
Result<void> bindBool(const Value& v, bool& out);
Error typeError(const Value& v, std::string_view expected);

template <class T>
Result<void> bindFirst(const Value& v, std::vector<T>& out, std::size_t first);

template <class T>
Result<void> bind(const Value& v, T& out) {
    if constexpr (std::is_same_v<T, std::string>) {
        return bindString(v, out);
    } else if constexpr (std::is_same_v<T, std::int64_t>) {
        return bindInt(v, out);
    } else if constexpr (std::is_same_v<T, bool>) {
        return bindBool(v, out);
    } else if constexpr (std::is_same_v<T, Value>) {
        out = v;
        return {};
    } else if constexpr (requires { typename T::value_type; out.has_value(); out.reset(); }) {
        // std::optional: null resets, anything else binds into the (existing) value.
        if (v.isNull()) {
            out.reset();
            return {};
        }
        if (!out) out.emplace();
        return bind(v, *out);
    } else if constexpr (requires { typename T::value_type; out.push_back(std::declval<typename T::value_type>()); out.clear(); }) {
        // std::vector: null empties it; an array replaces the contents.
        if (v.isNull()) {
            out.clear();
            return {};
        }
        return bindFirst(v, out, v.kind() == Value::Kind::Array ? v.items().size() : 0);
    } else {
        static_assert(Bindable<T>, "no JSON binding for this type");
        if (v.isNull()) return {};
        if (!v.isObject()) return typeError(v, "object");
        FieldSet fields;
        bindFields(fields, out);
        return fields.apply(v);
    }
}

template <class T>
Result<void> bindFirst(const Value& v, std::vector<T>& out, std::size_t first) {
    // null empties the list; an array replaces the contents.
    if (v.isNull()) {
        out.clear();
        return {};
    }
    if (v.kind() != Value::Kind::Array) return typeError(v, "array");
    out.clear();
    const std::vector<Value>& items = v.items();
    out.reserve(std::min(items.size(), first));
    for (std::size_t i = 0; i < items.size(); ++i) {
        if (i < first) {
            out.emplace_back();
            if (auto bound = bind(items[i], out.back()); !bound.ok()) return bound;
            continue;
        }
        const Value& item = items[i];
        if constexpr (std::is_same_v<T, std::string>) {
            if (item.kind() != Value::Kind::String && !item.isNull()) return typeError(item, "string");
        } else if constexpr (Bindable<T>) {
            if (!item.isObject() && !item.isNull()) return typeError(item, "object");
        }
    }
    return {};
}

// Parse-then-bind helpers.
template <class T>
Result<void> decodeDocument(std::string_view text, T& out) {
    auto parsed = parseDocument(text);
    if (!parsed) return parsed.error();
    return bind(*parsed, out);
}

}  // namespace melvo::json
