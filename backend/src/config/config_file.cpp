/*
 * Converts config.json between bytes and FileConfig. Reading trims the data to its document text
 * and binds the fields by name through bindFields, while writing builds the layout by hand, member
 * by member. A field added to one side therefore has to be added to the other, or a save loses it.
 */
#include "config/config_file.hpp"

#include "core/json_binder.hpp"
#include "core/json_writer.hpp"
#include "core/log.hpp"
#include "core/text.hpp"

namespace melvo {

void bindFields(json::FieldSet& f, FileAiConfig& c) {
    f.field("enabled", c.enabled);
    f.field("provider", c.provider);
    f.field("apiUrl", c.apiUrl);
    f.field("apiKey", c.apiKey);
    f.field("model", c.model);
    f.field("timeoutSeconds", c.timeoutSeconds);
}

void bindFields(json::FieldSet& f, FileConfig& c) {
    f.field("serverUrl", c.serverUrl);
    f.field("username", c.username);
    f.field("password", c.password);
    f.field("aiRecommendation", c.ai);
}

namespace {

constexpr std::string_view byteOrderMark = "\xEF\xBB\xBF";

}  // namespace

// For the bytes EF BB BF followed by "{}" the result is "{}"; blanks between the mark and the
// brace stay, since trimming happens before the mark is dropped.
std::string_view documentText(std::string_view data) {
    std::string_view text = trimSpace(data);
    // U+FEFF is not white space, so a mark after leading blanks survives the
    // trim; only one is dropped, a second one makes the document invalid.
    if (text.substr(0, byteOrderMark.size()) == byteOrderMark) text.remove_prefix(byteOrderMark.size());
    return text;
}

Result<FileConfig> decodeFileConfig(std::string_view data) {
    const std::string_view text = documentText(data);
    if (text.empty()) return FileConfig{};

    FileConfig cfg;
    // A failure returns the error alone, so a partly filled cfg never leaves this function.
    if (auto decoded = json::decodeDocument(text, cfg); !decoded.ok()) return std::move(decoded).error();
    return cfg;
}

FileConfig parseFileConfig(std::string_view data) {
    auto cfg = decodeFileConfig(data);
    if (!cfg) {
        logf(invalidConfigLog, cfg.error());
        return {};  // nothing of a partly bound document survives
    }
    return std::move(cfg).value();
}

namespace {

// rawValue is copied as it stands, so callers pass ready JSON: quoted text, a number, true, false
// or null.
void appendMember(std::string& out, std::string_view indent, std::string_view key, std::string_view rawValue,
                  bool last) {
    out += indent;
    json::appendQuoted(out, key);
    out += ": ";
    out += rawValue;
    if (!last) out += ',';
    out += '\n';
}

std::string quoted(std::string_view s) {
    std::string out;
    json::appendQuoted(out, s);
    return out;
}

}  // namespace

std::string writeFileConfig(const FileConfig& cfg) {
    std::string out = "{\n";
    appendMember(out, "  ", "serverUrl", quoted(cfg.serverUrl), false);
    appendMember(out, "  ", "username", quoted(cfg.username), false);
    appendMember(out, "  ", "password", quoted(cfg.password), false);
    if (!cfg.ai) {
        appendMember(out, "  ", "aiRecommendation", "null", true);
    } else {
        const FileAiConfig& ai = *cfg.ai;
        out += "  \"aiRecommendation\": {\n";
        // An unset flag is written as null, which keeps it distinct from false.
        appendMember(out, "    ", "enabled", !ai.enabled ? "null" : (*ai.enabled ? "true" : "false"), false);
        appendMember(out, "    ", "provider", quoted(ai.provider), false);
        appendMember(out, "    ", "apiUrl", quoted(ai.apiUrl), false);
        appendMember(out, "    ", "apiKey", quoted(ai.apiKey), false);
        // With timeoutSeconds 30, model gets a comma and the timeout ends the section; with 0 or
        // 601, model is last and has none.
        const bool timeout = isAiTimeoutSeconds(ai.timeoutSeconds);
        appendMember(out, "    ", "model", quoted(ai.model), !timeout);
        if (timeout) appendMember(out, "    ", "timeoutSeconds", std::to_string(ai.timeoutSeconds), true);
        out += "  }\n";
    }
    out += "}\n";
    return out;
}

}  // namespace melvo
