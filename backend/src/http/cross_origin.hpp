#pragma once
// Protection of the writes (saves and AI calls) against other sites' pages.
#include "http/message.hpp"

namespace melvo {

// True when a PUT or POST comes from another site: Sec-Fetch-Site present and
// neither "same-origin" nor "none"; or, without it, an Origin whose host and
// port differ from the Host header.
bool isCrossSiteRequest(const http::Headers& headers);

}  // namespace melvo
