#include "config/lenient_config.hpp"

#include <algorithm>

#include "core/json_binder.hpp"
#include "core/json_reader.hpp"
#include "core/text.hpp"

namespace melvo {

namespace {

bool isJsonSpace(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

void blank(std::string& s, std::size_t from, std::size_t to) {
    for (std::size_t i = from; i < to && i < s.size(); ++i) {
        if (s[i] != '\n' && s[i] != '\r') s[i] = ' ';
    }
}

// The index just past the string that opens at quote (escapes skipped), or
// the end of s when it is never closed.
std::size_t afterString(const std::string& s, std::size_t quote) {
    std::size_t i = quote + 1;
    for (; i < s.size() && s[i] != '"'; ++i) {
        if (s[i] == '\\') ++i;
    }
    return std::min(i + 1, s.size());
}

// Turns the comments of s into spaces; strings are left alone.
void blankComments(std::string& s) {
    std::size_t i = 0;
    while (i < s.size()) {
        const char c = s[i];
        if (c == '"') {
            i = afterString(s, i);
        } else if (c == '/' && i + 1 < s.size() && s[i + 1] == '/') {
            const std::size_t end = s.find('\n', i);
            blank(s, i, end == std::string::npos ? s.size() : end);
            i = end == std::string::npos ? s.size() : end;
        } else if (c == '/' && i + 1 < s.size() && s[i + 1] == '*') {
            const std::size_t close = s.find("*/", i + 2);
            const std::size_t end = close == std::string::npos ? s.size() : close + 2;
            blank(s, i, end);
            i = end;
        } else {
            ++i;
        }
    }
}

// Turns the commas before a closing brace or bracket into spaces; comments
// are already spaces.
void blankTrailingCommas(std::string& s) {
    std::size_t i = 0;
    while (i < s.size()) {
        const char c = s[i];
        if (c == '"') {
            i = afterString(s, i);
            continue;
        }
        if (c == ',') {
            std::size_t next = i + 1;
            while (next < s.size() && isJsonSpace(s[next])) ++next;
            if (next < s.size() && (s[next] == '}' || s[next] == ']')) s[i] = ' ';
        }
        ++i;
    }
}

// Binds each member of object onto out on its own; a member that does not
// bind leaves out as it was.
void bindEachMember(const json::Value& object, FileAiConfig& out) {
    for (const json::Member& m : object.members()) {
        FileAiConfig attempt = out;
        if (json::bind(json::Value::record({m}), attempt)) out = std::move(attempt);
    }
}

}  // namespace

std::string blankCommentsAndTrailingCommas(std::string_view text) {
    std::string s(text);
    blankComments(s);
    blankTrailingCommas(s);
    return s;
}

FileConfig readConfigLeniently(std::string_view data) {
    const std::string blanked = blankCommentsAndTrailingCommas(data);
    if (auto whole = decodeFileConfig(blanked)) return std::move(*whole);

    auto parsed = json::parseDocument(documentText(blanked));
    if (!parsed || !parsed->isObject()) return {};
    FileConfig cfg;
    for (const json::Member& m : parsed->members()) {
        FileConfig attempt = cfg;
        if (json::bind(json::Value::record({m}), attempt)) {
            cfg = std::move(attempt);
        } else if (json::keyMatches(m.first, "aiRecommendation") && m.second.isObject()) {
            // A section with one bad value keeps its other values.
            FileAiConfig section = cfg.ai.value_or(FileAiConfig{});
            bindEachMember(m.second, section);
            cfg.ai = std::move(section);
        }
    }
    return cfg;
}

TextPosition positionAt(std::string_view text, std::size_t offset) {
    constexpr std::string_view byteOrderMark = "\xEF\xBB\xBF";
    TextPosition at;
    std::size_t i = text.starts_with(byteOrderMark) ? byteOrderMark.size() : 0;
    offset = std::min(offset, text.size());
    while (i < offset) {
        if (text[i] == '\n') {
            ++at.line;
            at.column = 1;
            ++i;
            continue;
        }
        const std::size_t n = utf8SequenceLength(text.substr(i));
        i += n == 0 ? 1 : n;
        ++at.column;
    }
    return at;
}

std::optional<TextPosition> strictFaultPosition(std::string_view data) {
    const std::string_view text = documentText(data);
    if (text.empty()) return std::nullopt;
    const auto fault = json::documentFaultOffset(text);
    if (!fault) return std::nullopt;
    return positionAt(data, static_cast<std::size_t>(text.data() - data.data()) + *fault);
}

std::optional<StrayComma> strayComma(std::string_view data) {
    const std::string_view text = documentText(data);
    if (text.empty()) return std::nullopt;
    const auto fault = json::documentFaultOffset(text);
    if (!fault || *fault >= text.size() || (text[*fault] != '}' && text[*fault] != ']')) return std::nullopt;
    const auto isJsonSpace = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; };
    std::size_t comma = *fault;
    while (comma > 0 && isJsonSpace(text[comma - 1])) --comma;
    if (comma == 0 || text[comma - 1] != ',') return std::nullopt;
    --comma;
    std::size_t after = comma + 1;
    while (after < text.size() && (text[after] == ' ' || text[after] == '\t' || text[after] == '\r')) ++after;
    const bool endsLine = after < text.size() && text[after] == '\n';
    return StrayComma{positionAt(data, static_cast<std::size_t>(text.data() - data.data()) + comma), endsLine};
}

}  // namespace melvo
