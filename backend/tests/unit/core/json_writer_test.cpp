/*
 * Pins down the exact text the JSON writer produces and the number literals it refuses. Values are
 * built in memory and compared as encoded text, so key order and escaping are part of the checks.
 * Tables come out sorted by key, records in the order of insertion. The last test puts encoding,
 * copying, assignment and destruction through a tree that would be too deep for recursive code.
 */
#include "core/json_writer.hpp"

#include <gtest/gtest.h>

#include <string>

#include "core/json.hpp"

namespace melvo::json {
namespace {

// On failure the error is recorded and an empty text returned. That is not JSON, so the caller's
// comparison fails as well.
std::string encoded(const Value& v) {
    auto out = encode(v);
    EXPECT_TRUE(out.ok()) << (out.ok() ? "" : out.error().text);
    return out.ok() ? *out : "";
}

TEST(AppendQuoted, EscapesExactly) {
    struct Case {
        const char* name;
        std::string input;
        std::string want;
    };
    const Case cases[] = {
        {"quote and backslash", "a\"b\\c", R"("a\"b\\c")"},
        {"short escapes", "\b\f\n\r\t", R"("\b\f\n\r\t")"},
        {"other controls as lower-case \\u00xx", std::string("\x00\x01\x1f\x0b", 4), R"("\u0000\u0001\u001f\u000b")"},
        {"html characters", "<b>&amp;</b>", R"("\u003cb\u003e\u0026amp;\u003c/b\u003e")"},
        {"line and paragraph separators", "a\u2028b\u2029c", R"("a\u2028b\u2029c")"},
        {"neighbours of the separators stay raw", "\u2027\u202a", "\"\u2027\u202a\""},
        {"DEL and slash raw", "\x7f/", "\"\x7f/\""},
        {"chinese and emoji raw", "歌名🎵", "\"歌名🎵\""},
        {"one replacement per invalid byte", "a\xe4\xb8z\xff", R"("a\ufffd\ufffdz\ufffd")"},
        {"encoded surrogate is invalid", "\xed\xa0\x80", R"("\ufffd\ufffd\ufffd")"},
        {"empty", "", R"("")"},
    };
    for (const auto& c : cases) {
        // Fresh for each case, since appendQuoted adds to what is already there.
        std::string out;
        appendQuoted(out, c.input);
        EXPECT_EQ(out, c.want) << c.name;
    }
}

TEST(Encode, ScalarsAndNumberLiterals) {
    EXPECT_EQ(encoded(Value()), "null");
    EXPECT_EQ(encoded(Value(true)), "true");
    EXPECT_EQ(encoded(Value(false)), "false");
    // Written as a subtraction because the minus is applied after the literal, and
    // 9223372036854775808 alone does not fit an int64.
    EXPECT_EQ(encoded(Value(std::int64_t{-9223372036854775807 - 1})), "-9223372036854775808");
    EXPECT_EQ(encoded(Value(0)), "0");
    for (const char* ok : {"0.7", "-0", "1e10", "1E+2", "-12.5e-3", "0.0"}) {
        EXPECT_EQ(encoded(Value::numberLiteral(ok)), ok);
    }
    // A bad literal shows up when encoding, not when the value is built, and a single one fails
    // the whole list around it.
    for (const char* bad : {"", "01", "+1", ".5", "1.", "1e", "-", "NaN", "Infinity", "1 ", "0x10", "1,2"}) {
        auto out = encode(Value::array({Value(1), Value::numberLiteral(bad)}));
        EXPECT_FALSE(out.ok()) << '"' << bad << '"';
    }
}

// The order is that of the UTF-8 bytes: upper case before lower case, a before its extension aa,
// and é, which starts with c3, before 中, which starts with e4.
TEST(Encode, TableKeysSortedByBytesRecordsInOrder) {
    Value table = Value::object();
    table.set("b", 1).set("a", 2).set("B", 3).set("é", 4).set("中", 5).set("aa", 6);
    EXPECT_EQ(encoded(table), R"({"B":3,"a":2,"aa":6,"b":1,"é":4,"中":5})");

    // A later set() on a table replaces the value in place.
    table.set("b", "x");
    EXPECT_EQ(encoded(table), R"({"B":3,"a":2,"aa":6,"b":"x","é":4,"中":5})");

    Value record = Value::record();
    record.set("title", "t").set("artist", "a").set("album", "");
    EXPECT_EQ(encoded(record), R"({"title":"t","artist":"a","album":""})");

    // Keys are escaped like any text; sorting uses the raw bytes.
    Value escaped = Value::object({{"<b>", Value(1)}, {"\n", Value(2)}});
    // The line feed is byte 0a and < is byte 3c, so the line feed comes first.
    EXPECT_EQ(encoded(escaped), R"({"\n":2,"\u003cb\u003e":1})");
}

TEST(Encode, NestedValuesCompact) {
    Value reply = Value::object();
    // The record keeps title before artist although the table around it is sorted; each container
    // follows its own rule.
    reply.set("recommendations", Value::array({Value::record({{"title", "夜曲"}, {"artist", "周"}})}));
    reply.set("error", Value());
    reply.set("empty", Value::array());
    reply.set("nested", Value::object({{"z", Value::object()}, {"y", Value::array({Value::array()})}}));
    EXPECT_EQ(encoded(reply),
              R"({"empty":[],"error":null,"nested":{"y":[[]],"z":{}},"recommendations":[{"title":"夜曲","artist":"周"}]})");
}

TEST(Encode, BuildersTurnNullIntoContainers) {
    Value list;
    list.push("a").push(2);
    EXPECT_EQ(encoded(list), R"(["a",2])");
    Value table;
    table.set("k", true);
    EXPECT_EQ(encoded(table), R"({"k":true})");
}

// Trees as deep as the reader accepts are written, copied and destroyed
// without running out of stack.
TEST(Encode, DeepTreeNeedsNoRecursion) {
    constexpr int depth = 30000;
    Value v = Value::array();
    // Starts at 1 because v is already one level deep. The last i is 29999, which is odd, so the
    // outermost level is an object.
    for (int i = 1; i < depth; ++i) {
        // set() and push() move; initializer lists would copy the subtree.
        Value outer = (i % 2) ? Value::object() : Value::array();
        if (i % 2) {
            outer.set("k", std::move(v));
        } else {
            outer.push(std::move(v));
        }
        v = std::move(outer);
    }
    Value copy = v;
    auto out = encode(copy);
    ASSERT_TRUE(out.ok());
    // A list adds 2 bytes, an object with its key k adds 6. With 15000 of each that makes 120000.
    EXPECT_EQ(out->size(), std::size_t(depth / 2) * 2 + std::size_t(depth / 2) * 6);
    EXPECT_EQ(out->substr(0, 12), R"({"k":[{"k":[)");

    Value assigned;
    // Assignment to an existing value is a path of its own beside the copy constructor, and all
    // the trees are destroyed at the end of the test.
    assigned = copy;
    EXPECT_EQ(encode(assigned).value(), *out);
}

}  // namespace
}  // namespace melvo::json
