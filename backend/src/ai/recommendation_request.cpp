#include "ai/recommendation_request.hpp"

#include "core/json_binder.hpp"

namespace melvo {

void bindFields(json::FieldSet& f, RecommendationRequest& r) {
    f.field("song", r.song);
    f.field("count", r.count);
    // Only the first candidateWindow candidates are ever used.
    f.field("candidates", r.candidates, candidateWindow);
}

Result<RecommendationRequest> cleanRecommendationRequest(const RecommendationRequest& sent) {
    std::optional<Song> song = validateSong(sent.song);
    if (!song) return Error{std::string(msgNoSong)};
    RecommendationRequest out;
    out.song = std::move(*song);
    out.candidates = validateCandidates(sent.candidates);
    out.count = clampCount(sent.count, defaultRecommendationCount, maxRecommendationCount);
    return out;
}

}  // namespace melvo
