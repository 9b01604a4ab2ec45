/*
 * Joins fixed text and the cleaned request into one prompt, from the seed down to the output
 * rules. The recent, favourite and played sections vanish with their headers when empty, while the
 * offered list is written without such a check.
 */
#include "ai/station_prompt.hpp"

#include "core/format.hpp"

namespace melvo {

namespace {

// A, B, C become "A、B、C", with no joiner at the end.
void appendJoined(std::string& out, const std::vector<std::string>& names) {
    for (std::size_t i = 0; i < names.size(); ++i) {
        if (i > 0) out.append(nameJoiner);
        out.append(names[i]);
    }
}

}  // namespace

std::string buildStationPrompt(const StationRequest& r) {
    std::string out;
    out.append(stationOpening);
    out.append(seedLabel).append(r.seed.describe()).append("\n");

    if (!r.recent.empty()) {
        out.append(recentHeader);
        for (const Song& song : r.recent) out.append(listIndent).append(song.describe()).append("\n");
    }
    if (!r.favorites.empty()) {
        out.append(favoritesHeader);
        appendJoined(out, r.favorites);
        out.append("\n");
    }
    // In round 1 played artists are not mentioned even if some were sent.
    if (r.round > 1 && !r.played.empty()) {
        out.append(playedHeader).append(listIndent);
        appendJoined(out, r.played);
        out.append("\n");
    }
    out.append(availableHeader);
    // One name per line, because the output rules ask for names copied exactly from this list.
    for (const std::string& name : r.artists) out.append(name).append("\n");

    out.append(formatText(pickRequest, {r.count}));
    // The first round only has to follow on; later ones are asked to widen.
    out.append(r.round > 1 ? formatText(laterRoundRequest, {r.round}) : std::string(firstRoundRequest));
    out.append(outputRules);
    return out;
}

}  // namespace melvo
