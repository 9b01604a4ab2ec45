#pragma once
// A song as the player describes it, its one-line text for prompts, and the
// cleaning that bounds browser input before any of it reaches a prompt.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "core/json.hpp"

namespace melvo {

namespace json {
class FieldSet;
}

struct Song {
    std::string ID;
    std::string Title;
    std::string Artist;
    std::string Album;
    std::string Genre;
    std::int64_t Year = 0;

    // "Title - Artist", followed by "（专辑:X，流派:G，Y年）" with only the parts present.
    std::string describe() const;

    bool operator==(const Song&) const = default;
};

void bindFields(json::FieldSet& f, Song& s);

// A record in field order; "id", "album", "genre" left out when empty and
// "year" when 0.
json::Value toJSON(const Song& s);

inline constexpr std::size_t candidateWindow = 200;
inline constexpr std::int64_t minYear = 1;
inline constexpr std::int64_t maxYear = 2999;

struct ValidatedSong {
    Song song;
    bool usable = false;
};

// Title, artist and album clamped; id, genre and year dropped. Usable when
// title and artist are both non-empty.
ValidatedSong validateSong(const Song& s);

// Of the first 200 entries, those with id, title and artist after clamping;
// years outside 1..2999 become 0.
std::vector<Song> validateCandidates(const std::vector<Song>& candidates);

// At most `limit` clamped, non-empty names, each once (letter case counts).
std::vector<std::string> clampNames(const std::vector<std::string>& names, std::size_t limit);

// The usable songs among the first `limit` entries, genre and year kept (year
// only within 1..2999), id dropped.
std::vector<Song> clampSongs(const std::vector<Song>& songs, std::size_t limit);

// A requested count of 0 or less becomes fallback; one above max becomes max.
std::int64_t clampCount(std::int64_t count, std::int64_t fallback, std::int64_t max);

}  // namespace melvo
