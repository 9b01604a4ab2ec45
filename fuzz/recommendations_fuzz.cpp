// The free-mode reply parser: every song it gives has a trimmed, non-empty
// title and artist and nothing else, at most one per line of the answer or
// per element of a JSON array (each needs a "{" or two quotes).
#include <algorithm>

#include "reply_text/reasoning.hpp"
#include "reply_text/recommendation_parser.hpp"
#include "core/text.hpp"
#include "fuzz_check.hpp"

using namespace melvo;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view reply = fuzz::asText(data, size);
    const auto songs = parseRecommendations(reply);
    const std::size_t elements = static_cast<std::size_t>(std::count(reply.begin(), reply.end(), '{')) +
                                 static_cast<std::size_t>(std::count(reply.begin(), reply.end(), '"')) / 2;
    FUZZ_CHECK(songs.size() <= fuzz::lines(stripReasoning(reply)).size() + elements);
    for (const Song& s : songs) {
        FUZZ_CHECK(!s.title.empty() && trimSpace(s.title) == s.title);
        FUZZ_CHECK(!s.artist.empty() && trimSpace(s.artist) == s.artist);
        FUZZ_CHECK(s.id.empty() && s.album.empty() && s.genre.empty() && s.year == 0);
    }
    return 0;
}
