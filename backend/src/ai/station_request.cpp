#include "ai/station_request.hpp"

#include "core/json_reader.hpp"

namespace melvo {

void bindFields(json::FieldSet& f, stationRequest& r) {
    f.field("seed", r.Seed);
    f.field("recent", r.Recent);
    f.field("artists", r.Artists);
    f.field("favorites", r.Favorites);
    f.field("played", r.Played);
    f.field("round", r.Round);
    f.field("count", r.Count);
}

}  // namespace melvo
