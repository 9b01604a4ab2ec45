// The free-mode reply parser: every song it gives has a trimmed, non-empty
// title and artist and nothing else, at most one per line.
#include "ai/recommendation_parser.hpp"
#include "core/text.hpp"
#include "fuzz_check.hpp"

using namespace melvo;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view reply = fuzz::asText(data, size);
    const auto songs = parseRecommendations(reply);
    FUZZ_CHECK(songs.size() <= fuzz::lines(reply).size());
    for (const Song& s : songs) {
        FUZZ_CHECK(!s.Title.empty() && trimSpace(s.Title) == s.Title);
        FUZZ_CHECK(!s.Artist.empty() && trimSpace(s.Artist) == s.Artist);
        FUZZ_CHECK(s.ID.empty() && s.Album.empty() && s.Genre.empty() && s.Year == 0);
    }
    return 0;
}
