/*
 * Exercises the two ways of reading JSON: parseDocument, which wants the whole input to be one
 * value, and parseFirstValue, which takes one value from a possibly longer body under a byte
 * limit. Results are compared by encoding the parsed value again, so expected texts are in the
 * writer's form: compact, object keys sorted, HTML characters escaped. A change in the writer can
 * therefore fail tests here. The nested helper builds the input for the depth limits of both
 * readers.
 */
#include "core/json_reader.hpp"

#include <gtest/gtest.h>

#include <string>

#include "core/json_writer.hpp"

namespace melvo::json {
namespace {

// The document read and written back compactly, or "error".
std::string reread(std::string_view text) {
    auto v = parseDocument(text);
    if (!v) return "error";
    auto out = encode(*v);
    // A refusal by the writer gets a text of its own, so it cannot pass for the "error" that a
    // case expects from the parser.
    return out ? *out : "encode error";
}

struct ReadCase {
    const char* name;
    // A std::string and not a C string, because one input holds a NUL byte that would end it
    // early.
    std::string input;
    std::string want;  // compact re-encoding, or "error"
};

void runCases(const std::vector<ReadCase>& cases) {
    // A mismatch does not stop the loop, so one run reports all failing rows.
    for (const auto& c : cases) EXPECT_EQ(reread(c.input), c.want) << c.name << ": " << c.input;
}

// Number text is checked against the JSON grammar but kept as written. 1.50 keeps its last zero
// and thirty digits lose none, which a detour through a double would not manage.
TEST(ParseDocument, Numbers) {
    runCases({
        {"zero", "0", "0"},
        {"negative zero kept", "-0", "-0"},
        {"literal text kept", "[1.50, 1E+2, -0.0e-0]", "[1.50,1E+2,-0.0e-0]"},
        {"beyond int64 kept as text", "123456789012345678901234567890", "123456789012345678901234567890"},
        {"leading zero", "01", "error"},
        {"leading zero in array", "[00]", "error"},
        {"plus sign", "+1", "error"},
        {"no integer part", ".5", "error"},
        {"no fraction digits", "1.", "error"},
        {"no exponent digits", "1e", "error"},
        {"sign only", "-", "error"},
        {"hex", "0x1", "error"},
        {"NaN", "NaN", "error"},
        {"minus before letter", "[-a]", "error"},
    });
}

TEST(ParseDocument, Strings) {
    // The literal "a\xff" "b" is in two pieces because a hex escape takes in every hex digit that
    // follows, b included. The NUL case passes its length of 5, as the text would otherwise end at
    // the NUL.
    runCases({
        {"standard escapes", R"("\"\\\/\b\f\n\r\t")", R"("\"\\/\b\f\n\r\t")"},
        {"unicode escape", R"("\u4e2d\u00E9")", "\"中é\""},
        {"escaped html decoded then re-escaped", R"("\u003cb\u003e")", R"("\u003cb\u003e")"},
        {"surrogate pair", R"("\ud83c\udfb5")", "\"🎵\""},
        {"lone high surrogate", R"("\ud83cx")", "\"\ufffdx\""},
        {"lone low surrogate", R"("\udfb5")", "\"\ufffd\""},
        {"high then high", R"("\ud83c\ud83c\udfb5")", "\"\ufffd🎵\""},
        {"high then plain escape", R"("\ud83c\u0041")", "\"\ufffdA\""},
        {"high then short escape", R"("\ud83c\n")", "\"\ufffd\\n\""},
        {"raw chinese", "\"歌名\"", "\"歌名\""},
        {"invalid byte", "\"a\xff" "b\"", "\"a\ufffdb\""},
        {"cut sequence, one per byte", "\"\xe4\xb8\"", "\"\ufffd\ufffd\""},
        {"raw surrogate bytes", "\"\xed\xa0\x80\"", "\"\ufffd\ufffd\ufffd\""},
        {"DEL allowed", "\"\x7f\"", "\"\x7f\""},
        {"raw tab", "\"a\tb\"", "error"},
        {"raw newline", "\"a\nb\"", "error"},
        {"raw NUL", std::string("\"a\0b\"", 5), "error"},
        {"unknown escape", R"("\x41")", "error"},
        {"short unicode escape", R"("\u12")", "error"},
        {"bad hex digit", R"("\u12g4")", "error"},
        {"unterminated", R"("abc)", "error"},
        {"backslash at end", R"("abc\)", "error"},
        {"single quotes", "'a'", "error"},
    });
}

// Duplicate keys survive the reading. In the output a moves to the front because keys are sorted,
// while the two b entries keep their order, 1 before 3.
TEST(ParseDocument, StructureAndLiterals) {
    runCases({
        {"white space around", " \t\r\n{ \"a\" : [ true , false , null ] }\n ", R"({"a":[true,false,null]})"},
        {"duplicate keys kept in document order", R"({"b":1,"a":2,"b":3})", R"({"a":2,"b":1,"b":3})"},
        {"empty containers", R"([{},[]])", "[{},[]]"},
        {"empty input", "", "error"},
        {"only white space", " \n", "error"},
        {"second value", "{} {}", "error"},
        {"stray character", "{}x", "error"},
        {"trailing comma in array", "[1,]", "error"},
        {"trailing comma in object", R"({"a":1,})", "error"},
        {"comment", "{} // note", "error"},
        {"missing colon", R"({"a" 1})", "error"},
        {"unquoted key", "{a:1}", "error"},
        {"unclosed array", "[1,2", "error"},
        {"mismatched close", "[1}", "error"},
        {"literal prefix", "tru", "error"},
        {"literal with extra letters", "nulll", "error"},
        {"capitalised literal", "True", "error"},
        {"form feed is not JSON white space", "\f{}", "error"},
        {"byte-order mark", "\xef\xbb\xbf{}", "error"},
    });
}

// The message counts bytes from one: the closing brace is at offset 8 and is reported as byte 9.
TEST(ParseDocument, ErrorsNameTheByte) {
    auto v = parseDocument(R"({"a": 1,})");
    ASSERT_FALSE(v.ok());
    EXPECT_NE(v.error().text.find("第 9 字节"), std::string::npos) << v.error().text;
}

// Offsets count from zero, one less than the number in the error text for the same input. Where
// the input ends too early the offset equals its length, 5 for [1, 2 and a readable document gives
// no offset at all.
TEST(DocumentFaultOffset, IsWhereTheReadingStops) {
    const std::pair<std::string, std::optional<std::size_t>> cases[] = {
        {R"({"a": 1,})", 8},         // the brace where a key was due
        {"{\"a\": \"x\ny\"}", 8},  // the raw line feed in the text
        {"[1, 2", 5},                // ran out: the end
        {"{} x", 3},                 // data after the value
        {"  ", 2},                   // no value at all
        {" {\"a\": [1]} ", std::nullopt},
    };
    for (const auto& [text, offset] : cases) EXPECT_EQ(documentFaultOffset(text), offset) << text;
}

// Wraps inner in depth levels that alternate between lists and objects, with a list outermost:
// nested(3) is [{"k":[]}]. At an even depth the innermost level is an object whose key needs inner
// as its value.
std::string nested(std::size_t depth, std::string_view inner = "") {
    std::string s;
    for (std::size_t i = 0; i < depth; ++i) s += (i % 2) ? "{\"k\":" : "[";
    s += inner;
    // The test comes before the decrement, so the body sees depth - 1 down to 0 and is skipped for
    // a depth of 0. Counting up to the end with an unsigned i >= 0 would never stop.
    for (std::size_t i = depth; i-- > 0;) s += (i % 2) ? "}" : "]";
    return s;
}

// The limit is inclusive: maxDepth levels are read and one more is refused. The round trip also
// shows that the writer copes with the deepest tree the reader lets through.
TEST(ParseDocument, DepthLimit) {
    auto deepest = parseDocument(nested(maxDepth, "1"));
    ASSERT_TRUE(deepest.ok());
    EXPECT_EQ(encode(*deepest).value(), nested(maxDepth, "1"));
    EXPECT_FALSE(parseDocument(nested(maxDepth + 1)).ok());
    // Far deeper input is refused without exhausting the stack.
    EXPECT_FALSE(parseDocument(std::string(1000000, '[')).ok());
}

// The outcome depends on what is settled within the limit. With a limit of 3, 12345 is too large
// because more digits may follow, 123 is fine because the body ends there, and 12 345 is fine
// because the third byte ends the number. A fault found within the limit is invalid; whatever is
// still open at the limit is too large, even if the next byte would be wrong.
TEST(ParseFirstValue, ReadsOnlyTheFirstValue) {
    enum class O { ok, tooLarge, invalid };
    struct Case {
        const char* name;
        std::string body;
        std::size_t limit;
        O outcome;
        std::string value;  // re-encoded, for ok
    };
    const std::string object = R"({"a":"b"})";  // 9 bytes
    const Case cases[] = {
        {"whole body", object, 100, O::ok, object},
        {"garbage after the value is never read", object + "}{ not json", 100, O::ok, object},
        {"value ends at the limit, more beyond", object + std::string(500, 'x'), 9, O::ok, object},
        {"value ends after the limit", object + "xx", 8, O::tooLarge, ""},
        {"white space fills the limit", std::string(20, ' ') + object, 10, O::tooLarge, ""},
        {"body exactly at the limit", object, 9, O::ok, object},
        {"cut short within the limit", R"({"a":)", 100, O::invalid, ""},
        {"malformed before the limit", R"({"a" "b"})" + std::string(500, ' '), 100, O::invalid, ""},
        {"malformed within limit, long body", R"({x)" + std::string(500, ' '), 100, O::invalid, ""},
        {"empty body", "", 100, O::invalid, ""},
        {"white space only", "  \n", 100, O::invalid, ""},
        {"null", "null", 100, O::ok, "null"},
        {"second value ignored", "[1] [2]", 100, O::ok, "[1]"},
        {"number may go on past the limit", "12345", 3, O::tooLarge, ""},
        {"number at the end of a short body", "123", 3, O::ok, "123"},
        {"number ended by a byte within the limit", "12 345", 3, O::ok, "12"},
        {"leading zero ends the number", "01", 100, O::ok, "0"},
        {"literal cut by the limit", "true", 2, O::tooLarge, ""},
        {"string cut by the limit", R"("abcdef")", 4, O::tooLarge, ""},
        {"syntax error just past the limit", object.substr(0, 8) + "x", 8, O::tooLarge, ""},
    };
    for (const auto& c : cases) {
        auto got = parseFirstValue(c.body, c.limit);
        const O outcome = got ? O::ok : got.error().tooLarge ? O::tooLarge : O::invalid;
        EXPECT_EQ(outcome, c.outcome) << c.name << ": " << (got ? "" : got.error().text);
        // The value is looked at only if one was both wanted and read. A wrong outcome has been
        // reported above, and a failed result has no value to encode.
        if (c.outcome == O::ok && got) {
            EXPECT_EQ(encode(*got).value(), c.value) << c.name;
        } else if (!got) {
            EXPECT_FALSE(got.error().text.empty()) << c.name;
        }
    }
}

TEST(ParseFirstValue, DepthLimitIsInvalidNotTooLarge) {
    std::string body = nested(maxDepth + 1) + std::string(100, ' ');
    // One byte of the body lies beyond the limit, as in a case that is too large. The excess depth
    // is reached long before that, since 100 spaces follow it, and that fault has to decide the
    // outcome.
    auto got = parseFirstValue(body, body.size() - 1);
    ASSERT_FALSE(got.ok());
    EXPECT_FALSE(got.error().tooLarge);
}

}  // namespace
}  // namespace melvo::json
