#include "config/config_file.hpp"

#include "core/json_reader.hpp"
#include "core/json_writer.hpp"
#include "core/log.hpp"
#include "core/text.hpp"

namespace melvo {

void bindFields(json::FieldSet& f, FileAIConfig& c) {
    f.field("enabled", c.Enabled);
    f.field("provider", c.Provider);
    f.field("apiUrl", c.APIURL);
    f.field("apiKey", c.APIKey);
    f.field("model", c.Model);
}

void bindFields(json::FieldSet& f, FileConfig& c) {
    f.field("serverUrl", c.ServerURL);
    f.field("username", c.Username);
    f.field("password", c.Password);
    f.field("aiRecommendation", c.AI);
}

namespace {

constexpr std::string_view byteOrderMark = "\xEF\xBB\xBF";

}  // namespace

FileConfig parseFileConfig(std::string_view data) {
    std::string_view text = trimSpace(data);
    // U+FEFF is not white space, so a mark after leading blanks survives the
    // trim; only one is dropped, a second one makes the document invalid.
    if (text.substr(0, byteOrderMark.size()) == byteOrderMark) text.remove_prefix(byteOrderMark.size());
    if (text.empty()) return {};

    FileConfig cfg;
    if (auto err = json::decodeDocument(text, cfg)) {
        logf(invalidConfigLog, *err);
        return {};  // nothing of a partly bound document survives
    }
    return cfg;
}

namespace {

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

Result<std::string> writeFileConfig(const FileConfig& cfg) {
    std::string out = "{\n";
    appendMember(out, "  ", "serverUrl", quoted(cfg.ServerURL), false);
    appendMember(out, "  ", "username", quoted(cfg.Username), false);
    appendMember(out, "  ", "password", quoted(cfg.Password), false);
    if (!cfg.AI) {
        appendMember(out, "  ", "aiRecommendation", "null", true);
    } else {
        const FileAIConfig& ai = *cfg.AI;
        out += "  \"aiRecommendation\": {\n";
        appendMember(out, "    ", "enabled", !ai.Enabled ? "null" : (*ai.Enabled ? "true" : "false"), false);
        appendMember(out, "    ", "provider", quoted(ai.Provider), false);
        appendMember(out, "    ", "apiUrl", quoted(ai.APIURL), false);
        appendMember(out, "    ", "apiKey", quoted(ai.APIKey), false);
        appendMember(out, "    ", "model", quoted(ai.Model), true);
        out += "  }\n";
    }
    out += "}\n";
    return out;
}

}  // namespace melvo
