#include "config/lenient_config.hpp"

#include <gtest/gtest.h>

#include <string>

namespace melvo {
namespace {

TEST(BlankCommentsAndTrailingCommas, TouchesNothingInsideStringsAndKeepsEveryOffset) {
    struct Case {
        const char* name;
        std::string in;
        std::string out;
    };
    const Case cases[] = {
        {"line comment", "{\"a\": 1 // note\n}", "{\"a\": 1        \n}"},
        {"block comment over lines", "{/* a\n b */\"a\": 1}", "{    \n     \"a\": 1}"},
        {"unclosed block comment", "{\"a\": 1 /* x", "{\"a\": 1     "},
        {"trailing comma in object", "{\"a\": 1,\n}", "{\"a\": 1 \n}"},
        {"trailing comma in array", "[1, 2, ]", "[1, 2  ]"},
        {"comma before a comment and the brace", "{\"a\": 1, // x\n}", "{\"a\": 1      \n}"},
        {"slashes and commas in strings", R"({"u": "http://a/*b*/,}", "k": "x\",}"})",
         R"({"u": "http://a/*b*/,}", "k": "x\",}"})"},
        {"a lone slash stays", "{\"a\": 1 / 2}", "{\"a\": 1 / 2}"},
        {"CRLF kept", "{\"a\": 1, // x\r\n}", "{\"a\": 1      \r\n}"},
        {"comma between values stays", "{\"a\": 1, \"b\": 2}", "{\"a\": 1, \"b\": 2}"},
    };
    for (const Case& c : cases) {
        const std::string got = blankCommentsAndTrailingCommas(c.in);
        EXPECT_EQ(got, c.out) << c.name;
        EXPECT_EQ(got.size(), c.in.size()) << c.name;
    }
}

FileConfig atServer(std::string serverUrl) {
    FileConfig c;
    c.serverUrl = std::move(serverUrl);
    return c;
}

FileConfig withAi(FileAiConfig ai, std::string serverUrl = "") {
    FileConfig c;
    c.serverUrl = std::move(serverUrl);
    c.ai = std::move(ai);
    return c;
}

TEST(ReadConfigLeniently, GivesWhatAPersonMeant) {
    const std::string handEdited =
        "\xEF\xBB\xBF// my setup\n"
        "{\n"
        "  \"serverUrl\": \"http://nas:4533\", /* LAN */\n"
        "  \"username\": \"me\",\n"
        "  \"aiRecommendation\": {\n"
        "    \"enabled\": true,\n"
        "    \"apiUrl\": \"https://api.example/v1/chat/completions\",\n"
        "    \"apiKey\": \"sk-OWNER\",\n"
        "    \"model\": \"m\",\n"
        "  },\n"
        "}\n";
    FileConfig expected;
    expected.serverUrl = "http://nas:4533";
    expected.username = "me";
    expected.ai = FileAiConfig{.enabled = true, .apiUrl = "https://api.example/v1/chat/completions",
                               .apiKey = "sk-OWNER", .model = "m"};
    EXPECT_EQ(readConfigLeniently(handEdited), expected);

    struct Case {
        const char* name;
        std::string in;
        FileConfig out;
    };
    const Case cases[] = {
        // A value of the wrong type costs only its own field.
        {"wrong type at the top", R"({"serverUrl": 5, "username": "u",})", [] {
             FileConfig c;
             c.username = "u";
             return c;
         }()},
        {"wrong type in the section", R"({"aiRecommendation": {"enabled": "yes", "apiKey": "sk-1", "model": "m"},})",
         withAi({.apiKey = "sk-1", .model = "m"})},
        {"section not an object", R"({"serverUrl": "s", "aiRecommendation": 3})", atServer("s")},
        {"still broken", R"({"serverUrl": "s" "username": "u"})", FileConfig{}},
        {"top-level array", "[1,]", FileConfig{}},
        {"empty", "  ", FileConfig{}},
    };
    for (const Case& c : cases) EXPECT_EQ(readConfigLeniently(c.in), c.out) << c.name;
}

TEST(ReadConfigLeniently, AgreesWithTheStrictReadingOnEveryValidFile) {
    const std::string valid[] = {
        writeFileConfig(withAi({.enabled = false, .provider = "openai", .apiKey = "k//not a comment,}"}, "http://s")),
        std::string(defaultConfigTemplate),
        "null",
        R"({"SERVERURL": "x", "extra": [1, {"a": "/*"}]})",
    };
    for (const std::string& v : valid) EXPECT_EQ(readConfigLeniently(v), parseFileConfig(v)) << v;
}

TEST(StrictFaultPosition, NamesLineAndColumnOfTheFileItself) {
    struct Case {
        const char* name;
        std::string in;
        std::optional<TextPosition> at;
    };
    const Case cases[] = {
        {"trailing comma", "{\n  \"a\": \"x\",\n}\n", TextPosition{3, 1}},
        {"after leading blanks and a mark", "\n\n \xEF\xBB\xBF{\"a\" 1}", TextPosition{3, 8}},
        {"mark at the very start is not a column", "\xEF\xBB\xBF{,}", TextPosition{1, 2}},
        {"columns count characters", "{\"名字\": 1 x}", TextPosition{1, 10}},
        {"ends too early", "{\n\"a\": [", TextPosition{2, 7}},
        {"comment", "// x\n{}", TextPosition{1, 1}},
        {"valid", "{\"a\": 1}", std::nullopt},
        {"wrong type has no place", "{\"serverUrl\": 5}", std::nullopt},
        {"empty", " ", std::nullopt},
    };
    for (const Case& c : cases) EXPECT_EQ(strictFaultPosition(c.in), c.at) << c.name;
}

TEST(StrayComma, TheCommaBeforeAClosingBracketAndWhetherItEndsItsLine) {
    struct Case {
        const char* name;
        std::string in;
        std::optional<StrayComma> comma;
    };
    const Case cases[] = {
        {"at the end of a line", "{\n  \"a\": \"x\",\n}\n", StrayComma{{2, 11}, true}},
        {"spaces and CR after it", "{\r\n  \"a\": 1, \t\r\n\r\n  }", StrayComma{{2, 9}, true}},
        {"in an array", "{\"a\": [1, 2,]}", StrayComma{{1, 12}, false}},
        {"before the brace on its line", "{\"a\": 1 , }", StrayComma{{1, 9}, false}},
        {"columns count characters", "{\"名字\": 1,}", StrayComma{{1, 9}, false}},
        {"missing value is another fault", "{\"a\": ,}", std::nullopt},
        {"a comma between values is fine", "{\"a\": 1, \"b\" 2}", std::nullopt},
        {"valid", "{\"a\": [1, 2]}", std::nullopt},
        {"ends too early after a comma", "{\"a\": 1,", std::nullopt},
    };
    for (const Case& c : cases) EXPECT_EQ(strayComma(c.in), c.comma) << c.name;
}

}  // namespace
}  // namespace melvo
