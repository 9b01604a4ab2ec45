#include "ai/recommendation_request.hpp"

#include "core/json_reader.hpp"

namespace melvo {

void bindFields(json::FieldSet& f, aiRequest& r) {
    f.field("song", r.Song);
    f.field("count", r.Count);
    f.field("candidates", r.Candidates);
}

}  // namespace melvo
