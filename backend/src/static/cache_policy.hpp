#pragma once
// The Cache-Control of a static reply: hashed build output under "/assets/"
// is kept for a year, while pages, the service worker and the manifest are
// revalidated on every use so that a new build reaches the browser at once.
#include <string_view>

namespace melvo {

// requestPath is the cleaned request path ("/index.html" after the fallback);
// filePath is the path of the file that is served.
std::string_view cacheControlFor(std::string_view requestPath, std::string_view filePath);

}  // namespace melvo
