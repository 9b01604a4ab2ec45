#pragma once
// The JSON in a model's reply: the arrays it holds wherever they stand (in a
// fenced block, in prose, inside an object), read with the service's one JSON
// reader, and their elements as the reply parsers use them.
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/json.hpp"

namespace melvo {

// One element of a JSON array in a reply. Models name the same thing with
// different keys, so an object is read by all of them (keys in any letter
// case; a key given twice counts as its last value).
struct ReplyElement {
    enum class Kind { string, object, other };
    Kind kind = Kind::other;
    std::string text;    // a string element; null reads as the empty string
    std::string title;   // "title", else "song", else "track"
    std::string artist;  // "artist", else "singer"
    std::string name;    // "name"
    std::string id;      // "id", else "songId", else "song_id"; a number as written
};

// At most this many places where an array could begin are decoded per reply:
// a reply holds a few, and each try may read to its end (2 MiB at most).
inline constexpr int maxArrayTries = 32;

// Calls visit with the elements of each JSON array in text, in the order of
// their opening brackets, until it returns true. An array is tried at each "["
// followed by a string, an object, null or "]" (so "[1]" and "[see](…)" are
// not); what follows the array is never looked at, so text after it that holds
// another "]" does not spoil it. An array nested in another is visited after
// it. An array written with typographic quotes around its strings (“ ” ‘ ’
// 「 」 『 』) and wide commas between them is read as if they were JSON's.
// Returns whether visit returned true.
bool forEachJsonArray(std::string_view text, const std::function<bool(const std::vector<ReplyElement>&)>& visit);

// The JSON object at the start of text (white space before it allowed,
// anything after it ignored), read as an element; nothing when there is none.
std::optional<ReplyElement> jsonObjectAt(std::string_view text);

}  // namespace melvo
