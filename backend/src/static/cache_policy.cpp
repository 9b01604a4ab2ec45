/*
 * Picks one of three Cache-Control values for a static file by testing name, extension and folder
 * in turn; the first match wins, and a file matching none is cached for an hour.
 */
#include "static/cache_policy.hpp"

#include <array>

#include "core/text.hpp"
#include "static/media_types.hpp"

namespace melvo {

namespace {

constexpr std::string_view revalidate = "no-cache";
constexpr std::string_view immutableYear = "public, max-age=31536000, immutable";
constexpr std::string_view oneHour = "public, max-age=3600";

// Files whose name stays the same from one build to the next.
constexpr std::array<std::string_view, 4> unversionedNames = {"sw.js", "registerSW.js", "workbox-sw.js",
                                                              "manifest.webmanifest"};

std::string_view lastElement(std::string_view path) {
    auto slash = path.rfind('/');
    return slash == std::string_view::npos ? path : path.substr(slash + 1);
}

}  // namespace

std::string_view cacheControlFor(std::string_view requestPath, std::string_view filePath) {
    const std::string_view name = lastElement(requestPath);
    // Tested before the folder rule, so "/assets/sw.js" is revalidated rather than kept for a
    // year.
    for (auto n : unversionedNames) {
        if (n == name) return revalidate;
    }
    // Looks at the served file, because the request path may name a folder that was answered with
    // its index.html.
    if (asciiIEquals(fileExtension(filePath), ".html")) return revalidate;
    if (requestPath.starts_with("/assets/")) return immutableYear;
    return oneHour;
}

}  // namespace melvo
