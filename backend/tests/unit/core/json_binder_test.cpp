/*
 * Pins down how JSON text is applied to C++ structs: what leaves a member alone, what resets it
 * and what makes decoding fail. Each sample record has a bindFields overload that pairs keys with
 * members, and the nested records are reached through the fields of the outer one. Tests of
 * accepted text go through decodeOk, which decodes over a copy of a prepared record, so the
 * starting values show what the text did not touch. Rejected text calls decodeDocument directly,
 * and the last test binds a value that was parsed beforehand.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/json_binder.hpp"
#include "core/json_reader.hpp"
#include "core/json_writer.hpp"

namespace melvo::json {
namespace {

// A small record family shaped like the service's own: texts, an optional
// switch, an optional nested section, lists of texts and of records.
struct Section {
    // Optional, so that an unset switch stays distinct from an explicit false.
    std::optional<bool> enabled;
    std::string provider;
    std::string key;
};
// The binder finds this overload through the namespace of its argument, so it has to stay in the
// same namespace as the struct. The names given here are the JSON keys and also build the path in
// error texts, such as ai.enabled.
void bindFields(FieldSet& f, Section& s) {
    f.field("enabled", s.enabled);
    f.field("provider", s.provider);
    f.field("key", s.key);
}

struct Track {
    std::string title;
    // Gives a list element without a year, such as {"title":"u"}, a defined 0.
    std::int64_t year = 0;
};
void bindFields(FieldSet& f, Track& t) {
    f.field("title", t.title);
    f.field("year", t.year);
}

struct Doc {
    // This text and the 7 below are neither empty nor zero, so a member that was skipped can be
    // told from one that was overwritten with an empty value.
    std::string serverUrl = "unchanged";
    bool flag = false;
    std::int64_t count = 7;
    std::optional<Section> ai;
    std::vector<std::string> names;
    std::vector<Track> tracks;
    // Takes any JSON subtree as it is, without a record type to describe it.
    Value extra;
};
void bindFields(FieldSet& f, Doc& d) {
    f.field("serverUrl", d.serverUrl);
    f.field("flag", d.flag);
    f.field("count", d.count);
    f.field("ai", d.ai);
    f.field("names", d.names);
    f.field("tracks", d.tracks);
    f.field("extra", d.extra);
}

// Takes d by value, so one prepared record can start several decodes. The check is an EXPECT
// because the ASSERT macros return without a value, which a function returning Doc cannot do.
Doc decodeOk(std::string_view text, Doc d = {}) {
    Result<void> decoded = decodeDocument(text, d);
    EXPECT_TRUE(decoded.ok()) << text << ": " << (decoded.ok() ? "" : decoded.error().text);
    return d;
}

TEST(Bind, ReadsEveryFieldType) {
    Doc d = decodeOk(R"({"serverUrl":"http://nd","flag":true,"count":-3,
        "ai":{"enabled":false,"provider":"openai","key":"k"},
        "names":["a","b"],"tracks":[{"title":"t","year":1999},{"title":"u"}],
        "extra":{"z":[1,"x"]}})");
    EXPECT_EQ(d.serverUrl, "http://nd");
    EXPECT_TRUE(d.flag);
    EXPECT_EQ(d.count, -3);
    ASSERT_TRUE(d.ai.has_value());
    // Compared as an optional: an unset switch fails here instead of passing for false.
    EXPECT_EQ(d.ai->enabled, std::optional<bool>(false));
    EXPECT_EQ(d.ai->provider, "openai");
    EXPECT_EQ(d.names, (std::vector<std::string>{"a", "b"}));
    ASSERT_EQ(d.tracks.size(), 2u);
    EXPECT_EQ(d.tracks[0].year, 1999);
    EXPECT_EQ(d.tracks[1].title, "u");
    EXPECT_EQ(d.tracks[1].year, 0);
    EXPECT_EQ(encode(d.extra).value(), R"({"z":[1,"x"]})");
}

// For plain members null means the same as an absent key: count stays 7 and does not become 0.
// Unknown keys are skipped together with whatever is nested in them.
TEST(Bind, AbsentKeysAndNullsKeepPlainFields) {
    Doc d = decodeOk(R"({"serverUrl":null,"flag":null,"count":null,"unknown":[{"deep":true}],"x":1})");
    EXPECT_EQ(d.serverUrl, "unchanged");
    EXPECT_FALSE(d.flag);
    EXPECT_EQ(d.count, 7);
    EXPECT_FALSE(d.ai.has_value());

    // The top-level null binds nothing.
    Doc n = decodeOk("null");
    EXPECT_EQ(n.serverUrl, "unchanged");
}

// Members with an empty state of their own are cleared by null, unlike plain texts, switches and
// numbers. The starting record is filled so that the clearing shows.
TEST(Bind, NullResetsOptionalsAndLists) {
    Doc start;
    start.ai = Section{true, "p", "k"};
    start.names = {"a"};
    Doc d = decodeOk(R"({"ai":null,"names":null})", start);
    EXPECT_FALSE(d.ai.has_value());
    EXPECT_TRUE(d.names.empty());

    // The object is applied onto the section already there, so only enabled is reset and provider
    // keeps its p.
    Doc e = decodeOk(R"({"ai":{"enabled":null}})", start);
    ASSERT_TRUE(e.ai.has_value());
    EXPECT_FALSE(e.ai->enabled.has_value());
    EXPECT_EQ(e.ai->provider, "p");

    // An empty object makes a section with nothing set.
    Doc f = decodeOk(R"({"ai":{}})");
    ASSERT_TRUE(f.ai.has_value());
    EXPECT_FALSE(f.ai->enabled.has_value());
    EXPECT_EQ(f.ai->provider, "");
}

// A null still takes up its place, so the elements after it keep their index.
TEST(Bind, NullListElementsAreEmpty) {
    Doc d = decodeOk(R"({"names":["a",null,"b"]})");
    EXPECT_EQ(d.names, (std::vector<std::string>{"a", "", "b"}));
}

// Nothing is coerced, neither "3" to a number nor 1 to a switch. Integers are judged by their
// spelling: 1.0 and 1e2 fail although their values are whole. The two long counts lie one beyond
// either end of the int64 range. A list, a text or a number at the top level fails too, whereas a
// top-level null is accepted.
TEST(Bind, WrongTypesMakeTheDocumentUnreadable) {
    const char* cases[] = {
        R"({"serverUrl":5})",
        R"({"serverUrl":true})",
        R"({"serverUrl":{}})",
        R"({"serverUrl":["a"]})",
        R"({"flag":"true"})",
        R"({"flag":1})",
        R"({"count":"3"})",
        R"({"count":true})",
        R"({"count":1.5})",
        R"({"count":1.0})",
        R"({"count":1e2})",
        R"({"count":9223372036854775808})",
        R"({"count":-9223372036854775809})",
        R"({"ai":"on"})",
        R"({"ai":[]})",
        R"({"ai":{"enabled":"false"}})",
        R"({"ai":{"enabled":0}})",
        R"({"names":"a"})",
        R"({"names":[1]})",
        R"({"names":{}})",
        R"({"tracks":[{"year":"1999"}]})",
        R"([])",
        R"("text")",
        R"(5)",
    };
    for (const char* text : cases) {
        // Fresh for each text, so nothing bound by an earlier case carries over.
        Doc d;
        EXPECT_FALSE(decodeDocument(text, d).ok()) << text;
    }
}

// The lowest value has a magnitude one greater than the highest, so a reader that collected the
// digits as a positive int64 and negated them afterwards would overflow on it.
TEST(Bind, IntegerEdges) {
    EXPECT_EQ(decodeOk(R"({"count":-0})").count, 0);
    EXPECT_EQ(decodeOk(R"({"count":9223372036854775807})").count, INT64_MAX);
    EXPECT_EQ(decodeOk(R"({"count":-9223372036854775808})").count, INT64_MIN);
}

// The error text carries the dotted path from the outer record down to the failing member, and
// names the type that was expected, here a boolean.
TEST(Bind, ErrorsNameTheField) {
    Doc d;
    Result<void> decoded = decodeDocument(R"({"ai":{"enabled":"yes"}})", d);
    ASSERT_FALSE(decoded.ok());
    EXPECT_NE(decoded.error().text.find("ai.enabled"), std::string::npos) << decoded.error().text;
    EXPECT_NE(decoded.error().text.find("布尔值"), std::string::npos) << decoded.error().text;
}

// Folding reaches beyond ASCII just far enough for the two characters that fold to k and s.
// Nothing is trimmed or normalised, so a trailing space or an underscore makes another key. The
// last row has a cut UTF-8 sequence after the k, which counts as extra text and is not ignored.
TEST(Bind, KeysMatchUnderSimpleCaseFolding) {
    struct Case {
        const char* key;
        const char* name;
        bool match;
    };
    const Case cases[] = {
        {"serverUrl", "serverUrl", true},
        {"SERVERURL", "serverUrl", true},
        {"ServerUrl", "serverUrl", true},
        {"serverurl", "serverUrl", true},
        {"server_url", "serverUrl", false},
        {"serverUrl ", "serverUrl", false},
        {"serverUr", "serverUrl", false},
        {"", "serverUrl", false},
        {"\u212aey", "key", true},          // KELVIN SIGN folds to k
        {"\u212aEY", "KEY", true},
        {"ai\u212a", "aik", true},
        {"\u017ferverUrl", "serverUrl", true},  // LONG S folds to s
        {"\u017fERVERURL", "SERVERURL", true},
        {"\u212a", "s", false},
        {"\u017f", "k", false},
        {"\u0130d", "id", false},  // dotted capital I does not fold to i
        {"\u0131d", "id", false},  // dotless i neither
        {"\uff4bey", "key", false},  // full-width letters are other characters
        {"k\xe2\x84", "k", false},
    };
    for (const auto& c : cases) EXPECT_EQ(keyMatches(c.key, c.name), c.match) << c.key << " vs " << c.name;

    Doc d = decodeOk(R"({"SERVERURL":"a","FLAG":true,"Ai":{"\u212aEY":"secret"}})");
    EXPECT_EQ(d.serverUrl, "a");
    EXPECT_TRUE(d.flag);
    ASSERT_TRUE(d.ai.has_value());
    EXPECT_EQ(d.ai->key, "secret");
}

// Members are applied one after another in document order, so a repeated key works on what the
// earlier one left behind.
TEST(Bind, RepeatedKeysApplyInOrder) {
    // The later text wins, whatever its spelling.
    EXPECT_EQ(decodeOk(R"({"serverUrl":"a","SERVERURL":"b"})").serverUrl, "b");
    // A repeated section is applied over the earlier one.
    Doc d = decodeOk(R"({"ai":{"provider":"anthropic","key":"k1","enabled":true},"ai":{"key":"k2"}})");
    ASSERT_TRUE(d.ai.has_value());
    EXPECT_EQ(d.ai->provider, "anthropic");
    EXPECT_EQ(d.ai->key, "k2");
    EXPECT_EQ(d.ai->enabled, std::optional<bool>(true));
    // A repeated list replaces the earlier one.
    EXPECT_EQ(decodeOk(R"({"names":["a","b","c"],"names":["d"]})").names, std::vector<std::string>{"d"});
    // A null after a section removes it.
    EXPECT_FALSE(decodeOk(R"({"ai":{"key":"k"},"ai":null})").ai.has_value());
    // A wrong type anywhere fails even when a later key would fix it.
    Doc e;
    EXPECT_FALSE(decodeDocument(R"({"flag":"x","flag":true})", e).ok());
}

// The text after the object would make decodeDocument fail; parseFirstValue stops at the closing
// brace, and bind then works on the parsed value.
TEST(Bind, ParsedFirstValueBindsLikeADocument) {
    auto body = parseFirstValue(R"({"names":["x"]} trailing)", 1024);
    ASSERT_TRUE(body.ok());
    Doc d;
    EXPECT_TRUE(bind(*body, d).ok());
    EXPECT_EQ(d.names, std::vector<std::string>{"x"});
}

}  // namespace
}  // namespace melvo::json
