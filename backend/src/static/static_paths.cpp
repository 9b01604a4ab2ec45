#include "static/static_paths.hpp"

#include "core/path.hpp"

namespace melvo {

std::string staticRequestPath(std::string_view decodedPath) {
    if (decodedPath.starts_with('/')) decodedPath.remove_prefix(1);
    std::string rooted = "/";
    rooted += decodedPath;
    return cleanPath(rooted);
}

std::string staticFilePath(std::string_view staticDir, std::string_view requestPath) {
    return joinPath(staticDir, requestPath);
}

bool insideStaticDir(std::string_view staticDir, std::string_view filePath) {
    if (filePath == staticDir) return true;
    return filePath.size() > staticDir.size() && filePath.starts_with(staticDir) && filePath[staticDir.size()] == '/';
}

}  // namespace melvo
