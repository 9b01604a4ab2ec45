#pragma once
// Reads the model's reply to a recommendation prompt: free suggestions as
// title and artist pairs, or picks among the offered candidates as ids.
// Reasoning (<think>…</think>) is taken out of the reply before either.
#include <cstddef>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "reply_text/song.hpp"

namespace melvo {

inline constexpr std::size_t maxRecommendationIds = 20;

// Songs (title and artist only), each once (letters compared without regard
// to ASCII case), in the reply's order. The first JSON array that gives a song
// is the answer: objects with a title and an artist under any of their usual
// keys, strings read as lines. Without one, the reply is read line by line:
// table rows, JSON objects, 歌名：… 歌手：… (also over two lines), 《title》-
// artist, "Title" by Artist, [n.] title - artist. No limit here.
std::vector<Song> parseRecommendations(std::string_view reply);

// At most 20 ids, each once, each in `allowed`, in the reply's order. (With
// nothing allowed, any id counts as written: an array's strings, a line
// without its leading digits, bullets and dots.) The first JSON array that gives an
// allowed id is the answer: its strings and the "id" or "songId" of its
// objects. When the reply holds arrays of strings or objects but none gives an
// allowed id, the answer is empty: the model answered in the asked form, with
// ids that were not offered. Otherwise the reply is read line by line, each
// line giving at most one id: the whole line, a JSON object's id, the item
// after a list marker, its first word, the word after a label ("id: …"), a
// table cell, or the line without leading digits, bullets and dots, whichever
// is allowed first.
std::vector<std::string> parseRecommendationIds(std::string_view reply, const std::unordered_set<std::string>& allowed);

// The ids picked among offered candidates, read as above, where an id matches without regard to
// letter case or width and comes out as offered, a sentence may list several
// ids ("a1、b2 和 c3"), and a line, array string or object that gives a title
// (and an artist, when it gives one: "晴天 - 周杰伦") stands for the id of the
// one candidate it names; with two such candidates, for none. Nothing comes
// out when no candidate has an id.
std::vector<std::string> parseCandidateIds(std::string_view reply, const std::vector<Song>& candidates);

}  // namespace melvo
