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
#include "http/blocking.hpp"
#include "core/text.hpp"
#include "http/json_reply.hpp"
#include "static/accept_encoding.hpp"
#include "static/cache_policy.hpp"
#include "static/compressed_body.hpp"
#include "static/compressed_reply.hpp"
#include "static/compression_pool.hpp"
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
// Files up to this size get their tag made on the network thread: reading
// and digesting them costs less than a trip to another thread.
constexpr std::uint64_t tagAtOnceBytes = std::uint64_t{64} << 10;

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

// The file a request names, found and open, or the reply that says why
// there is none.
struct Located {
    std::optional<http::Response> failure;
    std::string requestPath;  // the path the cache rules judge: the fallback's when it stands in
    std::string filePath;
    OpenedFile entry;
};

Located failed(http::Response reply) {
    Located out;
    out.failure = std::move(reply);
    return out;
}

Located locate(std::string_view staticDir, const http::Request& req) {
    Located out;
    out.requestPath = staticRequestPath(req.path);
    out.filePath = staticFilePath(staticDir, out.requestPath);
    if (!insideStaticDir(staticDir, out.filePath)) return failed(errorReply(403, forbiddenMessage));

    out.entry = openEntry(out.filePath);
    if (out.entry.found == Found::directory) {
        out.filePath = joinPath(out.filePath, indexFile);
        out.entry = openEntry(out.filePath);
    }
    if (out.entry.found == Found::missing || out.entry.found == Found::directory) {
        out.filePath = joinPath(staticDir, indexFile);
        out.requestPath = fallbackRequestPath;
        out.entry = openEntry(out.filePath);
    }
    if (out.entry.found == Found::statFailed) return failed(http::plainTextError(500, sizeUnknownText));
    if (out.entry.found != Found::file) return failed(errorReply(404, notFoundMessage));
    return out;
}

struct Prepared {
    http::Response reply;
    std::optional<WholeFile> whole;  // set when the reply is a 200 that sends this file whole
    std::string contentType;
};

// `etag` is the file's strong tag, or empty to send none.
Prepared prepareReply(const http::Request& req, Located& found, std::string_view etag) {
    Prepared out;
    if (found.failure) {
        out.reply = std::move(*found.failure);
        return out;
    }
    const struct stat& st = found.entry.st;
    out.contentType = contentTypeFor(found.filePath);
    http::Response reply;
    reply.headers.set("Content-Type", out.contentType);
    reply.headers.set("Cache-Control", cacheControlFor(found.requestPath, found.filePath));
    reply.headers.set("X-Content-Type-Options", "nosniff");
    // Caches must keep the forms of one path apart, also where this reply
    // is the file as it is: a 304 or a small file tells them just the same.
    if (isCompressibleType(out.contentType)) reply.headers.set("Vary", "Accept-Encoding");

    const FileFacts facts{static_cast<std::uint64_t>(st.st_size), static_cast<std::int64_t>(st.st_mtim.tv_sec),
                          static_cast<std::int64_t>(st.st_mtim.tv_nsec), etag};
    out.reply = replyWithFile(req.headers, std::move(reply), found.entry.file, facts, out.contentType);
    if (out.reply.status == 200 && out.reply.file) {
        out.whole = WholeFile{std::move(found.filePath), found.entry.file, st};
    }
    return out;
}

// The tag of the file found: kept from an earlier request for this version,
// else read now (a small file at once, a larger one on the compression
// threads) and kept. Empty when the file changed while it was read: this
// reply then goes without one.
boost::asio::awaitable<std::string> tagOf(const Located& found, ContentTags& tags) {
    const FileVersion version = fileVersion(found.entry.st);
    if (std::optional<std::string> known = tags.find(version)) co_return std::move(*known);
    const int fd = found.entry.file->fd();
    const struct stat& st = found.entry.st;
    Result<std::string> made = Error{};
    if (static_cast<std::uint64_t>(st.st_size) <= tagAtOnceBytes) {
        made = contentTagOf(fd, st, found.filePath);
    } else {
        made = co_await runBlockingOn(compressionPool(), [fd, &st, &found] { return contentTagOf(fd, st, found.filePath); });
    }
    if (!made) co_return std::string();
    tags.keep(version, *made);
    co_return std::move(*made);
}

}  // namespace

http::Response serveStaticFile(std::string_view staticDir, const http::Request& req) {
    Located found = locate(staticDir, req);
    return prepareReply(req, found, {}).reply;
}

HandlerResult serveStatic(const StaticSite& site, http::Request& req) {
    Located found = locate(site.dir, req);
    std::string etag;
    if (!found.failure && site.tags) etag = co_await tagOf(found, *site.tags);
    Prepared prepared = prepareReply(req, found, etag);
    if (prepared.whole && site.cache) {
        const std::vector<ContentCoding> accepted =
            codingsForWholeFile(acceptEncodingOf(req.headers), prepared.contentType,
                                static_cast<std::uint64_t>(prepared.whole->st.st_size),
                                headerValue(req.headers, "Range").has_value());
        const ContentCoding coding =
            co_await compressWholeFileReply(prepared.reply, *prepared.whole, accepted, site.dir, *site.cache);
        if (coding != ContentCoding::identity && !etag.empty()) {
            prepared.reply.headers.set("ETag", codedEntityTag(etag, coding));
        }
    }
    co_return std::move(prepared.reply);
}

}  // namespace melvo
