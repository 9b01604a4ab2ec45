#include "reply_text/song.hpp"

#include <algorithm>
#include <string_view>
#include <unordered_set>

#include "core/json_binder.hpp"
#include "core/text.hpp"

namespace melvo {

namespace {

constexpr std::string_view titleArtistSeparator = " - ";
constexpr std::string_view albumLabel = "专辑:";
constexpr std::string_view genreLabel = "流派:";
constexpr std::string_view yearSuffix = "年";
constexpr std::string_view partsOpen = "（";
constexpr std::string_view partsSeparator = "，";
constexpr std::string_view partsClose = "）";

std::int64_t keptYear(std::int64_t year) { return year >= minYear && year <= maxYear ? year : 0; }

}  // namespace

std::string Song::describe() const {
    std::string out;
    out.append(title).append(titleArtistSeparator).append(artist);
    std::vector<std::string> parts;
    if (!album.empty()) parts.push_back(std::string(albumLabel) + album);
    if (!genre.empty()) parts.push_back(std::string(genreLabel) + genre);
    if (year > 0) parts.push_back(std::to_string(year) + std::string(yearSuffix));
    if (parts.empty()) return out;
    out.append(partsOpen);
    for (std::size_t i = 0; i < parts.size(); ++i) {
        if (i > 0) out.append(partsSeparator);
        out.append(parts[i]);
    }
    out.append(partsClose);
    return out;
}

void bindFields(json::FieldSet& f, Song& s) {
    f.field("id", s.id);
    f.field("title", s.title);
    f.field("artist", s.artist);
    f.field("album", s.album);
    f.field("genre", s.genre);
    f.field("year", s.year);
}

json::Value toJson(const Song& s) {
    json::Value out = json::Value::record();
    if (!s.id.empty()) out.set("id", s.id);
    out.set("title", s.title);
    out.set("artist", s.artist);
    if (!s.album.empty()) out.set("album", s.album);
    if (!s.genre.empty()) out.set("genre", s.genre);
    if (s.year != 0) out.set("year", s.year);
    return out;
}

std::optional<Song> validateSong(const Song& s) {
    Song out;
    out.title = clampField(s.title);
    out.artist = clampField(s.artist);
    out.album = clampField(s.album);
    if (out.title.empty() || out.artist.empty()) return std::nullopt;
    return out;
}

std::vector<Song> validateCandidates(const std::vector<Song>& candidates) {
    std::vector<Song> out;
    const std::size_t n = std::min(candidates.size(), candidateWindow);
    for (std::size_t i = 0; i < n; ++i) {
        const Song& c = candidates[i];
        Song cleaned;
        cleaned.id = clampField(c.id);
        cleaned.title = clampField(c.title);
        cleaned.artist = clampField(c.artist);
        cleaned.album = clampField(c.album);
        cleaned.genre = clampField(c.genre);
        cleaned.year = keptYear(c.year);
        if (cleaned.id.empty() || cleaned.title.empty() || cleaned.artist.empty()) continue;
        out.push_back(std::move(cleaned));
    }
    return out;
}

std::vector<std::string> clampNames(const std::vector<std::string>& names, std::size_t limit) {
    std::vector<std::string> out;
    std::unordered_set<std::string> seen;
    for (const std::string& name : names) {
        if (out.size() >= limit) break;
        std::string clamped = clampField(name);
        if (clamped.empty() || !seen.insert(clamped).second) continue;
        out.push_back(std::move(clamped));
    }
    return out;
}

std::vector<Song> clampSongs(const std::vector<Song>& songs, std::size_t limit) {
    std::vector<Song> out;
    const std::size_t n = std::min(songs.size(), limit);
    for (std::size_t i = 0; i < n; ++i) {
        std::optional<Song> song = validateSong(songs[i]);
        if (!song) continue;
        song->genre = clampField(songs[i].genre);
        song->year = keptYear(songs[i].year);
        out.push_back(std::move(*song));
    }
    return out;
}

std::int64_t clampCount(std::int64_t count, std::int64_t fallback, std::int64_t max) {
    if (count <= 0) return fallback;
    return count > max ? max : count;
}

}  // namespace melvo
