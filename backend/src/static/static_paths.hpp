#pragma once
// Where a static request points: the cleaned request path, the file path in
// the static folder, and the text test that keeps it inside that folder.
#include <string>
#include <string_view>

namespace melvo {

// The decoded request path rooted and cleaned: it always begins with "/" and
// holds no "." or ".." element (".." at the root is dropped).
std::string staticRequestPath(std::string_view decodedPath);

// The static folder joined with a request path, cleaned; the request path "/"
// gives the folder itself.
std::string staticFilePath(std::string_view staticDir, std::string_view requestPath);

// True when filePath is the static folder or lies below it, judged on the text
// of the paths only (links are not resolved).
bool insideStaticDir(std::string_view staticDir, std::string_view filePath);

}  // namespace melvo
