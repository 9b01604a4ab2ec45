#pragma once
// Reads the model's reply to a recommendation prompt: free suggestions as
// title and artist pairs, or picks among the offered candidates as ids.
#include <cstddef>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "ai/song.hpp"

namespace melvo {

inline constexpr std::size_t maxRecommendationIds = 20;

// One song (title and artist only) per line of the form 《title》- artist or
// [n.] title - artist; other lines are skipped. No limit, no de-duplication.
std::vector<Song> parseRecommendations(std::string_view reply);

// The ids of a JSON string array in the reply (or, when there is none that
// decodes, of its lines without numbering), kept when in `allowed` (or when
// `allowed` is empty); duplicates kept; at most 20.
std::vector<std::string> parseRecommendationIds(std::string_view reply, const std::unordered_set<std::string>& allowed);

}  // namespace melvo
