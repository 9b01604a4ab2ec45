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
// Reasoning (<think>…</think>) is taken out first. Then the first JSON array
// that gives an allowed name is the answer: its strings, and the "artist",
// "singer" or "name" of its objects. When no array gives one, the reply is read
// line by line (list items, table rows), each line giving at most one name:
// the first of its candidate forms that is allowed, taken unless already taken.
std::vector<std::string> parseArtistNames(std::string_view reply, const NameSet& allowed, std::int64_t limit);

// The first candidate forms of a name on one reply line, in order: the trimmed
// line, it without quotes and trailing commas, and, after a list marker, the
// rest of the line in the same two forms. None for a blank line. The parser
// tries these before the forms it finds in list items and table rows.
std::vector<std::string> nameVariants(std::string_view line);

}  // namespace melvo
