#include "ai/recommendation_prompt.hpp"

#include "core/format.hpp"

namespace melvo {

std::string buildRecommendationPrompt(std::int64_t count, const Song& song) {
    const std::string_view album = song.album.empty() ? unknownAlbum : std::string_view(song.album);
    return formatText(freePromptFormat, {song.title, song.artist, album, count});
}

std::string buildCandidatePrompt(const std::vector<Song>& candidates, std::int64_t count, const Song& song) {
    std::string lines;
    for (std::size_t i = 0; i < candidates.size(); ++i) {
        if (i > 0) lines.push_back('\n');
        lines.append(candidates[i].id).push_back('\t');
        lines.append(candidates[i].describe());
    }
    const std::string current = song.describe();
    return formatText(candidatePromptFormat, {current, count, lines});
}

}  // namespace melvo
