#pragma once
// The content of config.json: the two records, the tolerant reader, the
// fixed writer layout and the template a new file starts from.
#include <optional>
#include <string>
#include <string_view>

#include "core/result.hpp"

namespace melvo {

namespace json {
class FieldSet;
}

struct FileAIConfig {
    std::optional<bool> Enabled{};  // not set, true or false: three states
    std::string Provider{};
    std::string APIURL{};
    std::string APIKey{};
    std::string Model{};

    bool operator==(const FileAIConfig&) const = default;
};

struct FileConfig {
    std::string ServerURL;
    std::string Username;
    std::string Password;
    std::optional<FileAIConfig> AI;  // absent: no section

    bool operator==(const FileConfig&) const = default;
};

void bindFields(json::FieldSet& f, FileAIConfig& c);
void bindFields(json::FieldSet& f, FileConfig& c);

// Written when no config.json exists anywhere; deliberately without "enabled"
// so that filling in the three values by hand is enough to switch AI on.
inline constexpr std::string_view defaultConfigTemplate =
    "{\n"
    "  \"serverUrl\": \"\",\n"
    "  \"username\": \"\",\n"
    "  \"password\": \"\",\n"
    "  \"aiRecommendation\": {\n"
    "    \"provider\": \"openai\",\n"
    "    \"apiUrl\": \"\",\n"
    "    \"apiKey\": \"\",\n"
    "    \"model\": \"\"\n"
    "  }\n"
    "}\n";

inline constexpr std::string_view invalidConfigLog = "配置不是合法 JSON，已忽略: %v";

// Never fails: unusable bytes give the empty configuration (invalid JSON is
// logged once).
FileConfig parseFileConfig(std::string_view data);

// The bytes save() stores: two-space indent, every field present, one final
// line feed.
Result<std::string> writeFileConfig(const FileConfig& cfg);

}  // namespace melvo
