#pragma once
// The content of config.json: the two records, the tolerant reader, the
// fixed writer layout and the template a new file starts from.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/result.hpp"

namespace melvo {

namespace json {
class FieldSet;
}

struct FileAiConfig {
    std::optional<bool> enabled{};  // not set, true or false: three states
    std::string provider{};
    std::string apiUrl{};
    std::string apiKey{};
    std::string model{};
    // The owner's time limit for model calls, in seconds; 0 when not set.
    // Written only when it is one of the allowed values (see
    // isAiTimeoutSeconds), so a file without it keeps its bytes.
    std::int64_t timeoutSeconds = 0;

    bool operator==(const FileAiConfig&) const = default;
};

struct FileConfig {
    std::string serverUrl;
    std::string username;
    std::string password;
    std::optional<FileAiConfig> ai;  // absent: no section

    bool operator==(const FileConfig&) const = default;
};

// Whether n is an owner's time limit the service takes: 1 to 600 seconds.
inline constexpr std::int64_t maxAiTimeoutSeconds = 600;
inline bool isAiTimeoutSeconds(std::int64_t n) { return n >= 1 && n <= maxAiTimeoutSeconds; }

void bindFields(json::FieldSet& f, FileAiConfig& c);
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

// The part of data that is read as the JSON document: white space around it
// and one byte-order mark in front of it dropped.
std::string_view documentText(std::string_view data);

// The strict reading: the configuration, or the JSON reader's error for
// bytes that are not one valid document of the file's shape. The error text
// names positions and field names only, never the file's content. Empty bytes
// (after white space and one byte-order mark) and null give the empty
// configuration.
Result<FileConfig> decodeFileConfig(std::string_view data);

// Never fails: unusable bytes give the empty configuration (invalid JSON is
// logged once).
FileConfig parseFileConfig(std::string_view data);

// The bytes a save stores: two-space indent, every field present, one final
// line feed.
std::string writeFileConfig(const FileConfig& cfg);

}  // namespace melvo
