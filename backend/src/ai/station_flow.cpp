#include "ai/station_flow.hpp"

#include "ai/station_prompt.hpp"
#include "reply_text/artist_parser.hpp"

namespace melvo {

std::string StationFeature::prompt(const Request& r) { return buildStationPrompt(r); }

FeatureReply StationFeature::read(const ModelAnswer& answer, const Request& r) {
    const NameSet allowed(r.artists.begin(), r.artists.end());
    std::vector<std::string> names = parseArtistNames(answer.text, allowed, r.count);
    const auto items = static_cast<std::int64_t>(names.size());
    return {json::Value::object({{"artists", json::Value::array(std::vector<json::Value>(names.begin(), names.end()))}}),
            items};
}

}  // namespace melvo
