#pragma once
// The JSON value tree shared by the reader (json_reader.hpp) and the writer
// (json_writer.hpp).
//
// Objects come in two kinds: a table (Kind::Object), written with its keys in
// ascending byte order whatever order they were added in, and a record
// (Kind::Record), written with its fields in declaration order. The reader
// produces tables and keeps their members in document order, duplicates
// included, so that binding can apply them in order.
#include <cstdint>
#include <initializer_list>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace melvo::json {

class Value;
using Member = std::pair<std::string, Value>;

class Value {
public:
    enum class Kind { Null, Bool, Number, String, Array, Object, Record };

    Value() = default;  // null
    Value(std::nullptr_t) {}
    Value(bool b) : kind_(Kind::Bool), bool_(b) {}
    Value(int v) : Value(static_cast<std::int64_t>(v)) {}
    Value(std::int64_t v) : kind_(Kind::Number), text_(std::to_string(v)) {}
    Value(std::string s) : kind_(Kind::String), text_(std::move(s)) {}
    Value(std::string_view s) : kind_(Kind::String), text_(s) {}
    Value(const char* s) : kind_(Kind::String), text_(s) {}

    // Copying and destruction walk the tree without recursion, so that the
    // deepest trees the reader accepts cannot exhaust the stack.
    Value(const Value& other);
    Value(Value&&) noexcept = default;
    Value& operator=(const Value& other);
    Value& operator=(Value&&) noexcept = default;
    ~Value();

    // A number from its JSON literal text ("0.7", "-12"). The writer copies the
    // text; a text that is not a JSON number makes encoding fail.
    static Value numberLiteral(std::string literal);
    static Value array(std::vector<Value> items = {});
    static Value object(std::vector<Member> members = {});  // table: keys sorted when written
    static Value record(std::vector<Member> fields = {});   // declaration order kept

    Kind kind() const { return kind_; }
    bool isNull() const { return kind_ == Kind::Null; }
    bool isObject() const { return kind_ == Kind::Object || kind_ == Kind::Record; }

    bool asBool() const { return bool_; }
    // String contents, or the literal text of a number.
    const std::string& text() const { return text_; }
    const std::vector<Value>& items() const { return items_; }
    const std::vector<Member>& members() const { return members_; }

    // Appends to an array; returns *this.
    Value& push(Value v);
    // Adds a member to an object or record. On a table an existing key is
    // replaced; on a record the field is appended. Returns *this.
    Value& set(std::string key, Value v);
    // First member with exactly this key, or nullptr.
    const Value* find(std::string_view key) const;

private:
    Kind kind_ = Kind::Null;
    bool bool_ = false;
    std::string text_;
    std::vector<Value> items_;
    std::vector<Member> members_;
};

}  // namespace melvo::json
