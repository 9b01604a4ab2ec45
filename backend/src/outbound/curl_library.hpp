#pragma once
// libcurl's process-wide setup. curl_global_init (which sets up the TLS
// library too) must run once before any other curl call, and never on two
// threads at once.
#include "core/result.hpp"

namespace melvo {

// Sets libcurl up on the first call, from whichever thread; later calls give
// the same answer without waiting. The failure, logged once, when it cannot
// start.
Result<void> startCurl();

}  // namespace melvo
