#include "ai/song.hpp"

#include <algorithm>
#include <string_view>
#include <unordered_set>

#include "core/json_reader.hpp"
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
    out.append(Title).append(titleArtistSeparator).append(Artist);
    std::vector<std::string> parts;
    if (!Album.empty()) parts.push_back(std::string(albumLabel) + Album);
    if (!Genre.empty()) parts.push_back(std::string(genreLabel) + Genre);
    if (Year > 0) parts.push_back(std::to_string(Year) + std::string(yearSuffix));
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
    f.field("id", s.ID);
    f.field("title", s.Title);
    f.field("artist", s.Artist);
    f.field("album", s.Album);
    f.field("genre", s.Genre);
    f.field("year", s.Year);
}

json::Value toJSON(const Song& s) {
    json::Value out = json::Value::record();
    if (!s.ID.empty()) out.set("id", s.ID);
    out.set("title", s.Title);
    out.set("artist", s.Artist);
    if (!s.Album.empty()) out.set("album", s.Album);
    if (!s.Genre.empty()) out.set("genre", s.Genre);
    if (s.Year != 0) out.set("year", s.Year);
    return out;
}

ValidatedSong validateSong(const Song& s) {
    ValidatedSong out;
    out.song.Title = clampField(s.Title);
    out.song.Artist = clampField(s.Artist);
    out.song.Album = clampField(s.Album);
    out.usable = !out.song.Title.empty() && !out.song.Artist.empty();
    return out;
}

std::vector<Song> validateCandidates(const std::vector<Song>& candidates) {
    std::vector<Song> out;
    const std::size_t n = std::min(candidates.size(), candidateWindow);
    for (std::size_t i = 0; i < n; ++i) {
        const Song& c = candidates[i];
        Song cleaned;
        cleaned.ID = clampField(c.ID);
        cleaned.Title = clampField(c.Title);
        cleaned.Artist = clampField(c.Artist);
        cleaned.Album = clampField(c.Album);
        cleaned.Genre = clampField(c.Genre);
        cleaned.Year = keptYear(c.Year);
        if (cleaned.ID.empty() || cleaned.Title.empty() || cleaned.Artist.empty()) continue;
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
        auto [song, usable] = validateSong(songs[i]);
        if (!usable) continue;
        song.Genre = clampField(songs[i].Genre);
        song.Year = keptYear(songs[i].Year);
        out.push_back(std::move(song));
    }
    return out;
}

std::int64_t clampCount(std::int64_t count, std::int64_t fallback, std::int64_t max) {
    if (count <= 0) return fallback;
    return count > max ? max : count;
}

}  // namespace melvo
