#include "static/static_files.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "core/path.hpp"
#include "http/blocking.hpp"
#include "core/text.hpp"
#include "http/json_reply.hpp"
#include "http/reply_head.hpp"
#include "static/accept_encoding.hpp"
#include "static/cache_policy.hpp"
#include "static/compressed_body.hpp"
#include "static/compressed_reply.hpp"
#include "static/compression_pool.hpp"
#include "static/file_reply.hpp"
#include "static/http_conditions.hpp"
#include "static/http_ranges.hpp"
#include "static/kept_files.hpp"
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

// The file a request names, found and open, or the reply that says why
// there is none.
struct Located {
    std::optional<http::Response> failure;
    std::string requestPath;  // the path the cache rules judge: the fallback's when it stands in
    std::string filePath;
    OpenedFile entry;
    // When the fallback stands in for a name that is not there: that name's
    // path, which must stay absent for the fallback to keep standing in.
    std::string absentPath;
    bool keepable = true;  // false for the fallback of a folder without an index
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
    if (out.entry.found == Found::missing) out.absentPath = out.filePath;
    if (out.entry.found == Found::directory) {
        out.filePath = joinPath(out.filePath, indexFile);
        out.entry = openEntry(out.filePath);
        out.keepable = out.entry.found == Found::file;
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

FileFacts factsOf(const struct stat& st, std::string_view etag) {
    return FileFacts{static_cast<std::uint64_t>(st.st_size), static_cast<std::int64_t>(st.st_mtim.tv_sec),
                     static_cast<std::int64_t>(st.st_mtim.tv_nsec), etag};
}

// The headers every reply with the file starts from.
http::Response baseReply(std::string_view contentType, std::string_view cacheControl) {
    http::Response reply;
    reply.headers.set("Content-Type", contentType);
    reply.headers.set("Cache-Control", cacheControl);
    reply.headers.set("X-Content-Type-Options", "nosniff");
    // Caches must keep the forms of one path apart, also where this reply
    // is the file as it is: a 304 or a small file tells them just the same.
    if (isCompressibleType(contentType)) reply.headers.set("Vary", "Accept-Encoding");
    return reply;
}

// The reply for any request of the file: conditions, ranges, the whole file.
http::Response replyWithKept(const http::Request& req, const KeptFile& kept) {
    return replyWithFile(req.headers, baseReply(kept.contentType, kept.cacheControl), kept.file,
                         factsOf(kept.st, kept.etag), kept.contentType);
}

// The same reply, taken from the head fields made once where the request
// allows (a 200 of the whole file, a 304 naming the file's own tag, one
// range without If-Range): nothing is formatted or opened for it.
http::Response quickReply(const http::Request& req, const KeptFile& kept) {
    const Validators validators{kept.modSeconds, kept.etag};
    http::Response reply;
    switch (checkPreconditions(req.headers, validators)) {
        case Precondition::notModified:
            if (req.headers.has("Range") ||
                (req.headers.has("If-None-Match") && notModifiedTag(req.headers, kept.etag) != kept.etag)) {
                return replyWithKept(req, kept);
            }
            reply.status = 304;
            reply.headFields = kept.notModifiedFields;
            return reply;
        case Precondition::preconditionFailed:
            return replyWithKept(req, kept);
        case Precondition::proceed:
            break;
    }
    const auto size = static_cast<std::uint64_t>(kept.st.st_size);
    if (const auto range = headerValue(req.headers, "Range")) {
        if (req.headers.has("If-Range")) return replyWithKept(req, kept);
        const RangeSelection selection = selectRanges(*range, size);
        if (selection.kind != RangeSelection::Kind::partial || selection.ranges.size() != 1) {
            return replyWithKept(req, kept);
        }
        const ByteRange& r = selection.ranges.front();
        reply.status = 206;
        reply.headers.set("Content-Range", contentRangeValue(r.first, r.length, size));
        reply.headFields = kept.wholeFields;
        reply.file = kept.file;
        reply.pieces.push_back(http::FileRange{r.first, r.length});
        return reply;
    }
    reply.status = 200;
    reply.headFields = kept.wholeFields;
    if (kept.content) {
        reply.sharedBody = kept.content;
    } else if (size > 0) {
        reply.file = kept.file;
        reply.pieces.push_back(http::FileRange{0, size});
    }
    return reply;
}

// The whole content of a small file and its tag, read by offset from the
// open file; nothing when it changed meanwhile.
struct SmallContent {
    std::shared_ptr<const std::string> bytes;
    std::string etag;
};

std::optional<SmallContent> readSmall(const Located& found) {
    const int fd = found.entry.file->fd();
    Result<std::string> bytes = readOpenFile(fd, static_cast<std::size_t>(found.entry.st.st_size), found.filePath);
    struct stat now {};
    if (!bytes || ::fstat(fd, &now) != 0 || !(fileVersion(now) == fileVersion(found.entry.st))) return std::nullopt;
    std::string etag = contentTag(*bytes);
    return SmallContent{std::make_shared<const std::string>(std::move(*bytes)), std::move(etag)};
}

// The tag of a larger file: kept from an earlier request for this version,
// else read now on the compression threads and kept. Empty when the file
// changed while it was read: this reply then goes without one.
boost::asio::awaitable<std::string> tagOf(const Located& found, ContentTags& tags) {
    const FileVersion version = fileVersion(found.entry.st);
    if (std::optional<std::string> known = tags.find(version)) co_return std::move(*known);
    const int fd = found.entry.file->fd();
    const struct stat& st = found.entry.st;
    Result<std::string> made =
        co_await runBlockingOn(compressionPool(), [fd, &st, &found] { return contentTagOf(fd, st, found.filePath); });
    if (!made) co_return std::string();
    tags.keep(version, *made);
    co_return std::move(*made);
}

std::shared_ptr<const std::string> fieldsOf(const http::Response& reply) {
    return std::make_shared<const std::string>(headFieldsText(reply.headers));
}

// Everything kept for the version of the file found. `content` is set for a
// small file, and then gives the tag too.
std::shared_ptr<KeptFile> makeKept(Located& found, std::string etag, std::shared_ptr<const std::string> content) {
    auto kept = std::make_shared<KeptFile>();
    kept->filePath = found.filePath;
    kept->st = found.entry.st;
    kept->version = fileVersion(found.entry.st);
    kept->file = found.entry.file;
    kept->contentType = contentTypeFor(found.filePath);
    kept->cacheControl = cacheControlFor(found.requestPath, found.filePath);
    kept->etag = std::move(etag);
    kept->modSeconds = lastModifiedSeconds(factsOf(kept->st, {}));
    kept->content = std::move(content);
    http::Request plain;
    kept->wholeFields = fieldsOf(replyWithKept(plain, *kept));
    plain.headers.set("If-None-Match", "*");
    kept->notModifiedFields = fieldsOf(replyWithKept(plain, *kept));
    return kept;
}

// The file kept for the request's path, found and made afresh when what was
// kept is no longer current; or the reply that says why there is none.
boost::asio::awaitable<std::variant<std::shared_ptr<const KeptFile>, http::Response>> keptFileFor(
    const StaticSite& site, const http::Request& req) {
    if (std::shared_ptr<const KeptFile> kept = site.kept->find(req.path)) co_return kept;
    Located found = locate(site.dir, req);
    if (found.failure) co_return std::move(*found.failure);
    const FileVersion version = fileVersion(found.entry.st);
    if (found.keepable) {
        // Many paths lead to one file (the fallback's for every path it
        // stands in for, "/a.js" and "//a.js"): one kept file, one open
        // descriptor, for them all.
        auto shared = site.kept->sameVersion(found.filePath, version);
        if (shared && shared->cacheControl == cacheControlFor(found.requestPath, found.filePath)) {
            co_return site.kept->keep(req.path, std::move(found.absentPath), std::move(shared));
        }
    }
    std::string etag;
    std::shared_ptr<const std::string> content;
    if (static_cast<std::uint64_t>(found.entry.st.st_size) <= KeptFiles::contentLimit) {
        // Read on the compression threads, as a larger file's tag is: a slow
        // disk never stalls the connections of this loop.
        std::optional<SmallContent> small =
            co_await runBlockingOn(compressionPool(), [&found] { return readSmall(found); });
        if (small) {
            content = std::move(small->bytes);
            etag = std::move(small->etag);
        }
    } else {
        etag = co_await tagOf(found, *site.tags);
    }
    std::shared_ptr<const KeptFile> kept = makeKept(found, etag, std::move(content));
    // A version seen changing while it was read is used for this reply only.
    if (!found.keepable || etag.empty()) co_return kept;
    co_return site.kept->keep(req.path, std::move(found.absentPath), std::move(kept));
}

}  // namespace

http::Response serveStaticFile(std::string_view staticDir, const http::Request& req) {
    Located found = locate(staticDir, req);
    if (found.failure) return std::move(*found.failure);
    const std::string contentType = contentTypeFor(found.filePath);
    return replyWithFile(req.headers, baseReply(contentType, cacheControlFor(found.requestPath, found.filePath)),
                         found.entry.file, factsOf(found.entry.st, {}), contentType);
}

HandlerResult serveStatic(const StaticSite& site, http::Request& req) {
    auto found = co_await keptFileFor(site, req);
    if (auto* failure = std::get_if<http::Response>(&found)) co_return std::move(*failure);
    const KeptFile& kept = *std::get<std::shared_ptr<const KeptFile>>(found);
    std::vector<ContentCoding> accepted;
    if (site.cache && isCompressibleType(kept.contentType) && req.headers.has("Accept-Encoding")) {
        accepted = codingsForWholeFile(acceptEncodingOf(req.headers), kept.contentType,
                                       static_cast<std::uint64_t>(kept.st.st_size), req.headers.has("Range"));
    }
    if (accepted.empty()) co_return quickReply(req, kept);

    http::Response reply = replyWithKept(req, kept);
    if (reply.status != 200 || !reply.file) co_return reply;
    const WholeFile whole{kept.filePath, kept.file, kept.st};
    const ContentCoding coding = co_await compressWholeFileReply(reply, whole, accepted, site.dir, *site.cache);
    if (coding != ContentCoding::identity && !kept.etag.empty()) reply.headers.set("ETag", codedEntityTag(kept.etag, coding));
    co_return reply;
}

}  // namespace melvo
