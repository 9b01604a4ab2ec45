#include "ai/recommendation_flow.hpp"

#include "reply_text/recommendation_parser.hpp"
#include "ai/recommendation_prompt.hpp"

namespace melvo {

boost::asio::awaitable<Result<Recommendations, UpstreamError>> requestRecommendations(
    const CallContext& ctx, const ModelApi& api, const AiSettings& settings, const RecommendationRequest& r) {
    const bool pickFromCandidates = !r.candidates.empty();
    const std::string prompt = pickFromCandidates ? buildCandidatePrompt(r.candidates, r.count, r.song)
                                                  : buildRecommendationPrompt(r.count, r.song);

    ModelResult reply = co_await callModel(
        ctx, api, prompt, settings, pickFromCandidates ? ReasoningAnswer::asUsual : ReasoningAnswer::lastJsonArray);
    if (!reply) co_return std::move(reply).error();

    const auto wanted = static_cast<std::size_t>(r.count);
    if (pickFromCandidates) {
        std::vector<std::string> ids = parseCandidateIds(*reply, r.candidates);
        if (ids.size() > wanted) ids.resize(wanted);
        co_return Recommendations{std::move(ids)};
    }
    std::vector<Song> songs = parseRecommendations(*reply);
    if (songs.size() > wanted) songs.resize(wanted);
    co_return Recommendations{std::move(songs)};
}

}  // namespace melvo
