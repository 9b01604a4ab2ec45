#include "config/config_file.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <string>

#include "support/log_capture.hpp"

namespace melvo {
namespace {

constexpr std::string_view invalidLogStart = "[melvo] 配置不是合法 JSON，已忽略: ";

FileConfig withServer(std::string url) {
    FileConfig c;
    c.serverUrl = std::move(url);
    return c;
}

FileConfig withSection(FileAiConfig ai) {
    FileConfig c;
    c.ai = std::move(ai);
    return c;
}

struct ParseCase {
    std::string name;
    std::string input;
    FileConfig expected;
    bool logged;
};

class ParseFileConfig : public ::testing::TestWithParam<ParseCase> {};

TEST_P(ParseFileConfig, GivesConfigurationAndLogsOnlyInvalidJson) {
    const ParseCase& c = GetParam();
    testing::LogCapture log;
    const FileConfig got = parseFileConfig(c.input);
    const std::string text = log.text();
    EXPECT_EQ(got, c.expected);
    // The strict reading fails exactly where the tolerant one logs.
    const Result<FileConfig> strict = decodeFileConfig(c.input);
    EXPECT_EQ(strict.ok(), !c.logged);
    if (strict) {
        EXPECT_EQ(*strict, c.expected);
    }
    if (c.logged) {
        EXPECT_EQ(text.rfind(invalidLogStart, 0), 0u) << text;
        EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 1) << text;
    } else {
        EXPECT_EQ(text, "");
    }
}

const std::string bom = "\xEF\xBB\xBF";
const std::string objX = R"({"serverUrl":"x"})";

INSTANTIATE_TEST_SUITE_P(
    Cases, ParseFileConfig,
    ::testing::Values(
        ParseCase{"Empty", "", {}, false},
        ParseCase{"OnlyWhiteSpace", " \t\r\n\v\f \xC2\xA0\xE3\x80\x80", {}, false},
        ParseCase{"OnlyByteOrderMark", bom, {}, false},
        ParseCase{"ByteOrderMarkAndBlanks", "  " + bom + " \n", {}, false},
        ParseCase{"ByteOrderMarkThenObject", bom + objX, withServer("x"), false},
        ParseCase{"BlanksBeforeByteOrderMark", "  " + bom + objX, withServer("x"), false},
        ParseCase{"TwoByteOrderMarks", bom + bom + objX, {}, true},
        ParseCase{"UnicodeSpaceAround", "\xE3\x80\x80" + objX + "\xC2\x85", withServer("x"), false},
        ParseCase{"NullDocument", "null", {}, false},
        ParseCase{"WrongTypeDropsGoodKeys", R"({"serverUrl": 5, "username": "a"})", {}, true},
        ParseCase{"CaseFoldedKeyAndUnknownKey", R"({"SERVERURL": "x", "extra": [1, {"a": null}]})", withServer("x"),
                  false},
        ParseCase{"KelvinSignFoldsToK", "{\"aiRecommendation\":{\"api\xE2\x84\xAA" "ey\":\"k\"}}",
                  withSection({.apiKey = "k"}), false},
        ParseCase{"NullSection", R"({"aiRecommendation": null})", {}, false},
        ParseCase{"EmptyObject", "{}", {}, false},
        ParseCase{"EmptySection", R"({"aiRecommendation": {}})", withSection({}), false},
        ParseCase{"EnabledAsText", R"({"aiRecommendation": {"enabled": "false"}})", {}, true},
        ParseCase{"EnabledAsNumber", R"({"aiRecommendation": {"enabled": 0}})", {}, true},
        ParseCase{"EnabledFalse", R"({"aiRecommendation": {"enabled": false}})", withSection({.enabled = false}),
                  false},
        ParseCase{"EnabledNull", R"({"aiRecommendation": {"enabled": null}})", withSection({}), false},
        ParseCase{"NullText", R"({"serverUrl": null})", {}, false},
        ParseCase{"SectionNotObject", R"({"aiRecommendation": []})", {}, true},
        ParseCase{"SectionAsText", R"({"aiRecommendation": "x"})", {}, true},
        ParseCase{"TextAsObject", R"({"password": {}})", {}, true},
        ParseCase{"LaterKeyWins", R"({"serverUrl": "a", "serverUrl": "x"})", withServer("x"), false},
        ParseCase{"RepeatedSectionMerges",
                  R"({"aiRecommendation": {"provider": "a", "model": "m"}, "aiRecommendation": {"provider": "b"}})",
                  withSection({.provider = "b", .model = "m"}), false},
        ParseCase{"TopLevelArray", "[]", {}, true},
        ParseCase{"TopLevelText", R"("x")", {}, true},
        ParseCase{"TopLevelBool", "true", {}, true},
        ParseCase{"SecondValue", objX + " {}", {}, true},
        ParseCase{"TrailingComma", R"({"serverUrl": "x",})", {}, true},
        ParseCase{"Comment", objX + " // note", {}, true},
        ParseCase{"RawTabInText", "{\"serverUrl\": \"a\tb\"}", {}, true},
        ParseCase{"InvalidUtf8BecomesReplacement", "{\"serverUrl\": \"a\xFF\"}", withServer("a\xEF\xBF\xBD"), false},
        ParseCase{"LoneSurrogateEscape", R"({"serverUrl": "\ud800"})", withServer("\xEF\xBF\xBD"), false},
        ParseCase{"Unterminated", R"({"serverUrl": "x")", {}, true}),
    [](const ::testing::TestParamInfo<ParseCase>& info) { return info.param.name; });

TEST(DecodeFileConfig, ErrorNamesThePlaceNeverTheContent) {
    const std::string inputs[] = {
        R"({"aiRecommendation": {"apiKey": "sk-SECRET-1", "model": 5}})",
        R"({"password": "sk-SECRET-1", "aiRecommendation": {"apiKey": "sk-SECRET-1",}})",
        "{\"password\": \"sk-SECRET-1\tx\"}",
        R"({"password": "sk-SECRET-1"} sk-SECRET-1)",
    };
    for (const std::string& in : inputs) {
        const Result<FileConfig> got = decodeFileConfig(in);
        ASSERT_FALSE(got.ok()) << in;
        EXPECT_FALSE(got.error().text.empty());
        EXPECT_EQ(got.error().text.find("SECRET"), std::string::npos) << got.error().text;
    }
}

TEST(ParseFileConfigInput, DeepNestingIsRejectedWithoutCrash) {
    std::string deep = R"({"extra": )" + std::string(200000, '[') + std::string(200000, ']') + "}";
    testing::LogCapture log;
    EXPECT_EQ(parseFileConfig(deep), FileConfig{});
    EXPECT_NE(log.text().find("配置不是合法 JSON"), std::string::npos);
}

TEST(WriteFileConfig, NoSectionIsWrittenAsNull) {
    const std::string bytes = writeFileConfig(withServer("http://nas:4533"));
    EXPECT_EQ(bytes,
              "{\n"
              "  \"serverUrl\": \"http://nas:4533\",\n"
              "  \"username\": \"\",\n"
              "  \"password\": \"\",\n"
              "  \"aiRecommendation\": null\n"
              "}\n");
}

TEST(WriteFileConfig, SectionWithEachSwitchState) {
    FileConfig c;
    c.username = "u";
    c.password = "p";
    c.ai = FileAiConfig{.enabled = true, .provider = "anthropic", .apiUrl = "https://a/v1/messages", .apiKey = "k",
                        .model = "m"};
    const std::string sectionTail =
        "    \"provider\": \"anthropic\",\n"
        "    \"apiUrl\": \"https://a/v1/messages\",\n"
        "    \"apiKey\": \"k\",\n"
        "    \"model\": \"m\"\n"
        "  }\n"
        "}\n";
    const std::string head =
        "{\n"
        "  \"serverUrl\": \"\",\n"
        "  \"username\": \"u\",\n"
        "  \"password\": \"p\",\n"
        "  \"aiRecommendation\": {\n";
    for (auto [state, line] : {std::pair<std::optional<bool>, std::string>{true, "true"}, {false, "false"},
                               {std::nullopt, "null"}}) {
        c.ai->enabled = state;
        const std::string bytes = writeFileConfig(c);
        EXPECT_EQ(bytes, head + "    \"enabled\": " + line + ",\n" + sectionTail);
        EXPECT_EQ(parseFileConfig(bytes), c);
    }
}

TEST(WriteFileConfig, EscapesAndReadsBack) {
    FileConfig c;
    c.password = "a\"b\\c<d>&\b\f\n\r\t\x01\x1f 中文 \xE2\x80\xA8\xE2\x80\xA9";
    c.ai = FileAiConfig{.model = "é"};
    const std::string bytes = writeFileConfig(c);
    EXPECT_NE(bytes.find(R"("password": "a\"b\\c\u003cd\u003e\u0026\b\f\n\r\t\u0001\u001f 中文 \u2028\u2029",)"),
              std::string::npos)
        << bytes;
    EXPECT_NE(bytes.find("\"model\": \"é\"\n"), std::string::npos);
    EXPECT_EQ(parseFileConfig(bytes), c);
}

TEST(WriteFileConfig, TheTimeLimitOnlyWhenSet) {
    FileConfig c;
    c.ai = FileAiConfig{.model = "m"};
    const std::string without = writeFileConfig(c);
    EXPECT_TRUE(without.ends_with("    \"model\": \"m\"\n  }\n}\n")) << without;
    c.ai->timeoutSeconds = 0;
    EXPECT_EQ(writeFileConfig(c), without);
    c.ai->timeoutSeconds = 601;  // a hand edit out of range is not written back
    EXPECT_EQ(writeFileConfig(c), without);
    c.ai->timeoutSeconds = 90;
    const std::string with = writeFileConfig(c);
    EXPECT_TRUE(with.ends_with("    \"model\": \"m\",\n    \"timeoutSeconds\": 90\n  }\n}\n")) << with;
    EXPECT_EQ(parseFileConfig(with), c);
}

TEST(WriteFileConfig, InvalidUtf8IsWrittenAsReplacement) {
    const std::string bytes = writeFileConfig(withServer("x\xFFy"));
    EXPECT_NE(bytes.find(R"("serverUrl": "x\ufffdy")"), std::string::npos) << bytes;
}

TEST(DefaultConfigTemplate, IsTheFixedTextWithoutSwitch) {
    EXPECT_EQ(defaultConfigTemplate.size(), 165u);
    EXPECT_EQ(defaultConfigTemplate.find("enabled"), std::string_view::npos);
    EXPECT_EQ(std::count(defaultConfigTemplate.begin(), defaultConfigTemplate.end(), '\n'), 11);
    EXPECT_TRUE(defaultConfigTemplate.ends_with("}\n"));
    EXPECT_EQ(parseFileConfig(defaultConfigTemplate), withSection({.provider = "openai"}));
}

}  // namespace
}  // namespace melvo
