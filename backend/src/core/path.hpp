#pragma once
// Lexical path operations on slash-separated paths; nothing here touches the
// file system or resolves links.
#include <optional>
#include <string>
#include <string_view>

namespace melvo {

// Repeated slashes become one, "." elements go, each ".." removes itself and
// the element before it, ".." at the root of a rooted path is dropped, and a
// trailing slash goes. An empty result is "."; the root stays "/".
std::string cleanPath(std::string_view p);

// a + "/" + b, cleaned.
std::string joinPath(std::string_view a, std::string_view b);

// The path without its last element, cleaned; "." when p holds no "/".
std::string dirPath(std::string_view p);

// The last element of p (after removing trailing slashes); "/" for the root,
// "." for an empty path.
std::string basePath(std::string_view p);

// The relative path from base to target, lexically (both cleaned first).
// Nothing when one is rooted and the other not, or when base has ".."
// elements that target cannot match.
std::optional<std::string> relativePath(std::string_view base, std::string_view target);

}  // namespace melvo
