#include "static/static_files.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/path.hpp"
#include "core/text.hpp"
#include "http/json_reply.hpp"
#include "static/accept_encoding.hpp"
#include "static/cache_policy.hpp"
#include "static/compressed_body.hpp"
#include "static/compressed_reply.hpp"
#include "static/file_reply.hpp"
#include "static/http_conditions.hpp"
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

struct OpenedFile {
    Found found = Found::missing;
    std::shared_ptr<http::OpenFile> file;
    struct stat st {};
};

// Opens the path (following links) and tells what is there. Opening first
// saves a lookup on the common path; when opening fails for a reason other
// than "no such name", a lookup tells a missing name (served by the
// fallback) from a file that cannot be read (not found, no fallback).
OpenedFile openEntry(const std::string& path) {
    OpenedFile e;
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

struct Prepared {
    http::Response reply;
    std::optional<WholeFile> whole;  // set when the reply is a 200 that sends this file whole
    std::string contentType;
};

Prepared onlyReply(http::Response reply) {
    Prepared out;
    out.reply = std::move(reply);
    return out;
}

Prepared prepareReply(std::string_view staticDir, const http::Request& req) {
    std::string requestPath = staticRequestPath(req.path);
    std::string filePath = staticFilePath(staticDir, requestPath);
    if (!insideStaticDir(staticDir, filePath)) return onlyReply(errorReply(403, forbiddenMessage));

    OpenedFile entry = openEntry(filePath);
    if (entry.found == Found::directory) {
        filePath = joinPath(filePath, indexFile);
        entry = openEntry(filePath);
    }
    if (entry.found == Found::missing || entry.found == Found::directory) {
        filePath = joinPath(staticDir, indexFile);
        requestPath = fallbackRequestPath;
        entry = openEntry(filePath);
    }
    if (entry.found == Found::statFailed) return onlyReply(http::plainTextError(500, sizeUnknownText));
    if (entry.found != Found::file) return onlyReply(errorReply(404, notFoundMessage));
    const struct stat& st = entry.st;

    Prepared out;
    out.contentType = contentTypeFor(filePath);
    http::Response reply;
    reply.headers.set("Content-Type", out.contentType);
    reply.headers.set("Cache-Control", cacheControlFor(requestPath, filePath));
    reply.headers.set("X-Content-Type-Options", "nosniff");
    // Caches must keep the forms of one path apart, also where this reply
    // is the file as it is: a 304 or a small file tells them just the same.
    if (isCompressibleType(out.contentType)) reply.headers.set("Vary", "Accept-Encoding");

    const FileFacts facts{static_cast<std::uint64_t>(st.st_size), static_cast<std::int64_t>(st.st_mtim.tv_sec),
                          static_cast<std::int64_t>(st.st_mtim.tv_nsec)};
    out.reply = replyWithFile(req.headers, std::move(reply), entry.file, facts, out.contentType);
    if (out.reply.status == 200 && out.reply.file) out.whole = WholeFile{std::move(filePath), entry.file, st};
    return out;
}

}  // namespace

http::Response serveStaticFile(std::string_view staticDir, const http::Request& req) {
    return prepareReply(staticDir, req).reply;
}

HandlerResult serveStatic(const StaticSite& site, http::Request& req) {
    Prepared prepared = prepareReply(site.dir, req);
    if (prepared.whole && site.cache) {
        const std::vector<ContentCoding> accepted =
            codingsForWholeFile(acceptEncodingOf(req.headers), prepared.contentType,
                                static_cast<std::uint64_t>(prepared.whole->st.st_size),
                                headerValue(req.headers, "Range").has_value());
        co_await compressWholeFileReply(prepared.reply, *prepared.whole, accepted, site.dir, *site.cache);
    }
    co_return std::move(prepared.reply);
}

}  // namespace melvo
