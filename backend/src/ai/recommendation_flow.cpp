#include "ai/recommendation_flow.hpp"

#include <unordered_set>

#include "ai/recommendation_parser.hpp"
#include "ai/recommendation_prompt.hpp"

namespace melvo {

boost::asio::awaitable<recommendationResult> requestRecommendations(const CallContext& ctx, httpClient& client,
                                                                    std::int64_t count,
                                                                    const std::vector<Song>& candidates,
                                                                    const aiSettings& settings, const Song& song) {
    const std::int64_t n = clampCount(count, defaultRecommendationCount, maxRecommendationCount);
    const bool pickFromCandidates = !candidates.empty();
    const std::string prompt =
        pickFromCandidates ? buildCandidatePrompt(candidates, n, song) : buildRecommendationPrompt(n, song);

    ModelResult reply = co_await callModel(ctx, client, prompt, settings);
    recommendationResult out;
    if (!reply.ok()) {
        out.error = std::move(reply.error);
        co_return out;
    }

    const auto wanted = static_cast<std::size_t>(n);
    if (pickFromCandidates) {
        std::unordered_set<std::string> allowed;
        for (const Song& c : candidates) allowed.insert(c.ID);
        std::vector<std::string> ids = parseRecommendationIds(reply.text, allowed);
        if (ids.size() > wanted) ids.resize(wanted);
        out.picks = std::move(ids);
    } else {
        std::vector<Song> songs = parseRecommendations(reply.text);
        if (songs.size() > wanted) songs.resize(wanted);
        out.picks = std::move(songs);
    }
    co_return out;
}

}  // namespace melvo
