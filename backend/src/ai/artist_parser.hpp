#pragma once
// Turns a model's reply into artist names drawn only from the offered list.
#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

namespace melvo {

using NameSet = std::unordered_set<std::string>;

// At most `limit` names, each in `allowed`, none twice, in the reply's order.
// A JSON string array in the reply is read first; when it gives no name, the
// reply is read line by line, each line giving at most one name.
std::vector<std::string> parseArtistNames(std::string_view reply, const NameSet& allowed, std::int64_t limit);

// The candidate forms of a name on one reply line, in order: the trimmed line,
// it without quotes and trailing commas, and, after a list marker, the rest of
// the line in the same two forms. None for a blank line.
std::vector<std::string> nameVariants(std::string_view line);

}  // namespace melvo
