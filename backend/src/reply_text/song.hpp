#pragma once
// A song as the player describes it, its one-line text for prompts, and the
// cleaning that bounds browser input before any of it reaches a prompt.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>
#include <string>
#include <vector>

#include "core/json.hpp"

namespace melvo {

namespace json {
class FieldSet;
}

struct Song {
    std::string id;
    std::string title;
    std::string artist;
    std::string album;
    std::string genre;
    std::int64_t year = 0;

    // "Title - Artist", followed by "（专辑:X，流派:G，Y年）" with only the parts present.
    std::string describe() const;

    bool operator==(const Song&) const = default;
};

void bindFields(json::FieldSet& f, Song& s);

// A record in field order; "id", "album", "genre" left out when empty and
// "year" when 0.
json::Value toJson(const Song& s);

inline constexpr std::size_t candidateWindow = 200;
inline constexpr std::int64_t minYear = 1;
inline constexpr std::int64_t maxYear = 2999;

inline constexpr std::string_view msgNoSong = "缺少有效的歌曲信息";

// Title, artist and album clamped; id, genre and year dropped. Nothing unless
// title and artist are both non-empty.
std::optional<Song> validateSong(const Song& s);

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
