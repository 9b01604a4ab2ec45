#include "ai/recommendation_flow.hpp"

#include "ai/recommendation_prompt.hpp"
#include "reply_text/reasoning.hpp"
#include "reply_text/recommendation_parser.hpp"

namespace melvo {

std::string RecommendationFeature::prompt(const Request& r) {
    return r.candidates.empty() ? buildRecommendationPrompt(r.count, r.song)
                                : buildCandidatePrompt(r.candidates, r.count, r.song);
}

FeatureReply RecommendationFeature::read(const ModelAnswer& answer, const Request& r) {
    const auto wanted = static_cast<std::size_t>(r.count);
    json::Value list = json::Value::array();
    if (!r.candidates.empty()) {
        std::vector<std::string> ids = parseCandidateIds(answer.text, r.candidates);
        if (ids.size() > wanted) ids.resize(wanted);
        for (std::string& id : ids) list.push(std::move(id));
    } else {
        std::vector<Song> songs =
            parseRecommendations(answer.fromReasoning ? lastJsonArray(answer.text) : answer.text);
        if (songs.size() > wanted) songs.resize(wanted);
        for (const Song& s : songs) list.push(toJson(s));
    }
    const auto items = static_cast<std::int64_t>(list.items().size());
    return {json::Value::object({{"recommendations", std::move(list)}}), items};
}

}  // namespace melvo
