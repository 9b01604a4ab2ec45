#include "static/media_types.hpp"

#include <array>
#include <fstream>
#include <sstream>
#include <utility>
#include <vector>

#include "core/text.hpp"

namespace melvo {

namespace {

constexpr std::string_view fallbackType = "application/octet-stream";
constexpr const char* hostMimeTypesFile = "/etc/mime.types";

using Entry = std::pair<std::string_view, std::string_view>;

// The front-end's own table; it wins over whatever the host says.
constexpr std::array<Entry, 10> staticContentTypes = {{
    {".css", "text/css; charset=utf-8"},
    {".html", "text/html; charset=utf-8"},
    {".ico", "image/x-icon"},
    {".js", "text/javascript; charset=utf-8"},
    {".json", "application/json; charset=utf-8"},
    {".map", "application/json; charset=utf-8"},
    {".png", "image/png"},
    {".svg", "image/svg+xml"},
    {".webmanifest", "application/manifest+json"},
    {".woff2", "font/woff2"},
}};

// Common types that every host should know, whatever its MIME database says.
constexpr std::array<Entry, 30> commonTypes = {{
    {".avif", "image/avif"},
    {".css", "text/css; charset=utf-8"},
    {".csv", "text/csv; charset=utf-8"},
    {".flac", "audio/flac"},
    {".gif", "image/gif"},
    {".htm", "text/html; charset=utf-8"},
    {".html", "text/html; charset=utf-8"},
    {".ico", "image/x-icon"},
    {".jpeg", "image/jpeg"},
    {".jpg", "image/jpeg"},
    {".js", "text/javascript; charset=utf-8"},
    {".json", "application/json"},
    {".m4a", "audio/mp4"},
    {".mjs", "text/javascript; charset=utf-8"},
    {".mp3", "audio/mpeg"},
    {".mp4", "video/mp4"},
    {".oga", "audio/ogg"},
    {".ogg", "audio/ogg"},
    {".otf", "font/otf"},
    {".pdf", "application/pdf"},
    {".png", "image/png"},
    {".svg", "image/svg+xml"},
    {".ttf", "font/ttf"},
    {".txt", "text/plain; charset=utf-8"},
    {".wasm", "application/wasm"},
    {".wav", "audio/wav"},
    {".webm", "video/webm"},
    {".webp", "image/webp"},
    {".woff", "font/woff"},
    {".xml", "text/xml; charset=utf-8"},
}};

bool isSpace(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\v' || c == '\f'; }

std::vector<std::string_view> splitWords(std::string_view line) {
    std::vector<std::string_view> words;
    std::size_t i = 0;
    while (i < line.size()) {
        while (i < line.size() && isSpace(line[i])) ++i;
        const std::size_t start = i;
        while (i < line.size() && !isSpace(line[i])) ++i;
        if (i > start) words.push_back(line.substr(start, i - start));
    }
    return words;
}

std::string readHostMimeTypes() {
    std::ifstream in(hostMimeTypesFile, std::ios::binary);
    if (!in) return {};
    std::ostringstream text;
    text << in.rdbuf();
    return std::move(text).str();
}

}  // namespace

std::string_view fileExtension(std::string_view path) {
    const auto slash = path.rfind('/');
    const std::string_view name = slash == std::string_view::npos ? path : path.substr(slash + 1);
    const auto dot = name.rfind('.');
    return dot == std::string_view::npos ? std::string_view{} : name.substr(dot);
}

void addMimeTypes(MediaTypeTable& table, std::string_view text) {
    while (!text.empty()) {
        const auto eol = text.find('\n');
        std::string_view line = text.substr(0, eol);
        text = eol == std::string_view::npos ? std::string_view{} : text.substr(eol + 1);
        if (auto hash = line.find('#'); hash != std::string_view::npos) line = line.substr(0, hash);

        const auto words = splitWords(line);
        // A first word without a slash is no media type: the line is skipped.
        if (words.size() < 2 || words[0].find('/') == std::string_view::npos) continue;
        std::string type = asciiLower(words[0]);
        if (type.starts_with("text/") && type.find(';') == std::string::npos) type += "; charset=utf-8";
        for (std::size_t i = 1; i < words.size(); ++i) {
            std::string_view word = words[i];
            if (word.starts_with('.')) word.remove_prefix(1);
            if (word.empty()) continue;
            table.emplace("." + asciiLower(word), type);
        }
    }
}

MediaTypeTable builtinMediaTypes() {
    MediaTypeTable table;
    for (const auto& [ext, type] : commonTypes) table.emplace(ext, type);
    return table;
}

const MediaTypeTable& hostMediaTypes() {
    static const MediaTypeTable table = [] {
        MediaTypeTable t = builtinMediaTypes();
        addMimeTypes(t, readHostMimeTypes());
        return t;
    }();
    return table;
}

std::string contentTypeFor(std::string_view filePath) {
    const std::string ext = asciiLower(fileExtension(filePath));
    for (const auto& [e, type] : staticContentTypes) {
        if (e == ext) return std::string(type);
    }
    if (!ext.empty()) {
        const auto& host = hostMediaTypes();
        if (auto it = host.find(ext); it != host.end() && !it->second.empty()) return it->second;
    }
    return std::string(fallbackType);
}

}  // namespace melvo
