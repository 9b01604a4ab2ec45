#include "server/static_files.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <memory>
#include <string>

#include "core/path.hpp"
#include "server/cache_policy.hpp"
#include "server/file_reply.hpp"
#include "server/handlers.hpp"
#include "server/json_reply.hpp"
#include "server/media_types.hpp"
#include "server/static_paths.hpp"

namespace melvo {

namespace {

constexpr std::string_view forbiddenMessage = "禁止访问";
constexpr std::string_view notFoundMessage = "资源不存在";
constexpr std::string_view sizeUnknownText = "internal server error";
constexpr std::string_view indexFile = "index.html";
constexpr std::string_view fallbackRequestPath = "/index.html";

enum class Kind { missing, directory, other };

// Metadata lookup that follows links. A path holding a NUL byte names nothing:
// the system would see only the part before the NUL.
Kind lookup(const std::string& path) {
    if (path.find('\0') != std::string::npos) return Kind::missing;
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) return Kind::missing;
    return S_ISDIR(st.st_mode) ? Kind::directory : Kind::other;
}

}  // namespace

http::Response serveStaticFile(std::string_view staticDir, const http::Request& req) {
    std::string requestPath = staticRequestPath(req.path);
    std::string filePath = staticFilePath(staticDir, requestPath);
    if (!insideStaticDir(staticDir, filePath)) return writeError(403, forbiddenMessage);

    Kind kind = lookup(filePath);
    if (kind == Kind::directory) {
        filePath = joinPath(filePath, indexFile);
        kind = lookup(filePath);
    }
    if (kind != Kind::other) {
        filePath = joinPath(staticDir, indexFile);
        requestPath = fallbackRequestPath;
        if (lookup(filePath) == Kind::missing) return writeError(404, notFoundMessage);
    }

    // O_NONBLOCK keeps a FIFO placed in the folder from stalling the open; it
    // changes nothing for a regular file. Anything but a regular file (FIFO,
    // device, a directory as root "index.html") counts as unreadable.
    const int fd = ::open(filePath.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
    if (fd < 0) return writeError(404, notFoundMessage);
    auto file = std::make_shared<http::OpenFile>(fd);
    struct stat st {};
    if (::fstat(fd, &st) != 0) return http::plainTextError(500, sizeUnknownText);
    if (!S_ISREG(st.st_mode)) return writeError(404, notFoundMessage);

    const std::string contentType = contentTypeFor(filePath);
    http::Response reply;
    reply.headers.set("Content-Type", contentType);
    reply.headers.set("Cache-Control", cacheControlFor(requestPath, filePath));
    reply.headers.set("X-Content-Type-Options", "nosniff");

    const FileFacts facts{static_cast<std::uint64_t>(st.st_size), static_cast<std::int64_t>(st.st_mtim.tv_sec),
                          static_cast<std::int64_t>(st.st_mtim.tv_nsec)};
    return replyWithFile(req.headers, std::move(reply), std::move(file), facts, contentType);
}

HandlerResult serveStatic(const server& srv, http::Request& req) { co_return serveStaticFile(srv.staticDir, req); }

}  // namespace melvo
