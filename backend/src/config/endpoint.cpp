#include "config/endpoint.hpp"

#include <boost/url/parse.hpp>

#include "core/text.hpp"

namespace melvo {

addressProblem checkHttpAddress(std::string_view url) {
    auto parsed = boost::urls::parse_uri(url);
    if (!parsed) return addressProblem::notHttp;
    const boost::urls::url_view& u = *parsed;
    if (u.encoded_host().empty()) return addressProblem::notHttp;
    if (!asciiIEquals(u.scheme(), "http") && !asciiIEquals(u.scheme(), "https")) return addressProblem::notHttp;
    if (u.has_userinfo()) return addressProblem::hasUserInfo;
    return addressProblem::none;
}

Result<std::string> normalizeEndpoint(std::string_view value, std::string_view label) {
    std::string clamped = clampField(value);
    if (clamped.empty()) return clamped;
    switch (checkHttpAddress(clamped)) {
        case addressProblem::notHttp:
            return Error{std::string(label) + std::string(notHttpSuffix)};
        case addressProblem::hasUserInfo:
            return Error{std::string(label) + std::string(userInfoSuffix)};
        case addressProblem::none:
            break;
    }
    return clamped;
}

}  // namespace melvo
