#include "ai/station_prompt.hpp"

#include "ai/prompt_template.hpp"

namespace melvo {

namespace {

void appendJoined(std::string& out, const std::vector<std::string>& names) {
    for (std::size_t i = 0; i < names.size(); ++i) {
        if (i > 0) out.append(nameJoiner);
        out.append(names[i]);
    }
}

}  // namespace

std::string buildStationPrompt(const stationRequest& r) {
    std::string out;
    out.append(stationOpening);
    out.append(seedLabel).append(r.Seed.describe()).append("\n");

    if (!r.Recent.empty()) {
        out.append(recentHeader);
        for (const Song& song : r.Recent) out.append(listIndent).append(song.describe()).append("\n");
    }
    if (!r.Favorites.empty()) {
        out.append(favoritesHeader);
        appendJoined(out, r.Favorites);
        out.append("\n");
    }
    if (r.Round > 1 && !r.Played.empty()) {
        out.append(playedHeader).append(listIndent);
        appendJoined(out, r.Played);
        out.append("\n");
    }
    out.append(availableHeader);
    for (const std::string& name : r.Artists) out.append(name).append("\n");

    out.append(fillPrompt(pickRequest, {r.Count}));
    // The first round only has to follow on; later ones are asked to widen.
    out.append(r.Round > 1 ? fillPrompt(laterRoundRequest, {r.Round}) : std::string(firstRoundRequest));
    out.append(outputRules);
    return out;
}

}  // namespace melvo
