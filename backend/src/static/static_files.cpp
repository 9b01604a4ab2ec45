#include "static/static_files.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <memory>
#include <string>

#include "core/path.hpp"
#include "static/cache_policy.hpp"
#include "static/file_reply.hpp"
#include "http/json_reply.hpp"
#include "static/media_types.hpp"
#include "static/static_paths.hpp"

namespace melvo {

namespace {

constexpr std::string_view forbiddenMessage = "禁止访问";
constexpr std::string_view notFoundMessage = "资源不存在";
constexpr std::string_view sizeUnknownText = "internal server error";
constexpr std::string_view indexFile = "index.html";
constexpr std::string_view fallbackRequestPath = "/index.html";

enum class Found {
    file,        // a regular file, open
    directory,
    missing,     // the metadata lookup fails: nothing to serve under this name
    unreadable,  // something is there, but no regular file that can be read
    statFailed,  // opened, but its size is unknown
};

struct Entry {
    Found found = Found::missing;
    std::shared_ptr<http::OpenFile> file;
    struct stat st {};
};

// Opens the path (following links) and tells what is there. Opening first
// saves a lookup on the common path; when opening fails for a reason other
// than "no such name", a lookup tells a missing name (served by the
// fallback) from a file that cannot be read (not found, no fallback).
Entry openEntry(const std::string& path) {
    Entry e;
    // The system would see only the part before a NUL byte.
    if (path.find('\0') != std::string::npos) return e;
    // O_NONBLOCK keeps a FIFO placed in the folder from stalling the open; it
    // changes nothing for a regular file.
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
    if (fd < 0) {
        if (errno == ENOENT || errno == ENOTDIR || errno == ENAMETOOLONG || errno == ELOOP) return e;
        if (::stat(path.c_str(), &e.st) != 0) return e;
        e.found = S_ISDIR(e.st.st_mode) ? Found::directory : Found::unreadable;
        return e;
    }
    auto file = std::make_shared<http::OpenFile>(fd);
    if (::fstat(fd, &e.st) != 0) {
        e.found = Found::statFailed;
    } else if (S_ISDIR(e.st.st_mode)) {
        e.found = Found::directory;
    } else if (S_ISREG(e.st.st_mode)) {
        e.found = Found::file;
        e.file = std::move(file);
    } else {
        e.found = Found::unreadable;  // FIFO, socket, device
    }
    return e;
}

}  // namespace

http::Response serveStaticFile(std::string_view staticDir, const http::Request& req) {
    std::string requestPath = staticRequestPath(req.path);
    std::string filePath = staticFilePath(staticDir, requestPath);
    if (!insideStaticDir(staticDir, filePath)) return errorReply(403, forbiddenMessage);

    Entry entry = openEntry(filePath);
    if (entry.found == Found::directory) {
        filePath = joinPath(filePath, indexFile);
        entry = openEntry(filePath);
    }
    if (entry.found == Found::missing || entry.found == Found::directory) {
        filePath = joinPath(staticDir, indexFile);
        requestPath = fallbackRequestPath;
        entry = openEntry(filePath);
    }
    if (entry.found == Found::statFailed) return http::plainTextError(500, sizeUnknownText);
    if (entry.found != Found::file) return errorReply(404, notFoundMessage);
    const struct stat& st = entry.st;

    const std::string contentType = contentTypeFor(filePath);
    http::Response reply;
    reply.headers.set("Content-Type", contentType);
    reply.headers.set("Cache-Control", cacheControlFor(requestPath, filePath));
    reply.headers.set("X-Content-Type-Options", "nosniff");

    const FileFacts facts{static_cast<std::uint64_t>(st.st_size), static_cast<std::int64_t>(st.st_mtim.tv_sec),
                          static_cast<std::int64_t>(st.st_mtim.tv_nsec)};
    return replyWithFile(req.headers, std::move(reply), std::move(entry.file), facts, contentType);
}

HandlerResult serveStatic(std::string staticDir, http::Request& req) { co_return serveStaticFile(staticDir, req); }

}  // namespace melvo
