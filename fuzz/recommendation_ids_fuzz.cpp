// The candidate-mode reply parser. Input: the allowed ids one per line, a NUL,
// and the model's reply (without a NUL every id is allowed). No id outside
// the allowed set ever comes out, and never more than 20. Read against
// candidates (a line "id<TAB>title<TAB>artist"), titles may stand for ids,
// and still only offered ids come out.
#include "reply_text/recommendation_parser.hpp"
#include "core/text.hpp"
#include "fuzz_check.hpp"

using namespace melvo;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const auto [allowedText, reply] = fuzz::splitAtNul(fuzz::asText(data, size));

    std::unordered_set<std::string> allowed;
    if (!allowedText.empty()) {
        for (std::string_view line : fuzz::lines(allowedText)) {
            line = trimSpace(line);
            if (!line.empty()) allowed.emplace(line);
        }
    }

    const auto ids = parseRecommendationIds(reply, allowed);
    FUZZ_CHECK(ids.size() <= maxRecommendationIds);
    for (const auto& id : ids) {
        FUZZ_CHECK(!id.empty() && trimSpace(id) == id);
        if (!allowed.empty()) FUZZ_CHECK(allowed.count(id) == 1);
    }

    std::vector<Song> candidates;
    std::unordered_set<std::string> candidateIds;
    for (const std::string& line : allowed) {
        Song song;
        const std::size_t tab = line.find('\t');
        song.id = std::string(trimSpace(std::string_view(line).substr(0, tab)));
        if (tab != std::string::npos) {
            const std::string_view rest = std::string_view(line).substr(tab + 1);
            const std::size_t next = rest.find('\t');
            song.title = std::string(trimSpace(rest.substr(0, next)));
            if (next != std::string_view::npos) song.artist = std::string(trimSpace(rest.substr(next + 1)));
        }
        if (!song.id.empty()) candidateIds.insert(song.id);
        candidates.push_back(std::move(song));
    }
    const auto picked = parseCandidateIds(reply, candidates);
    FUZZ_CHECK(picked.size() <= maxRecommendationIds);
    FUZZ_CHECK(std::unordered_set<std::string>(picked.begin(), picked.end()).size() == picked.size());
    for (const auto& id : picked) FUZZ_CHECK(candidateIds.count(id) == 1);
    return 0;
}
