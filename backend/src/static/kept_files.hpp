#pragma once
// What the static handler keeps between requests, per version of each file
// it served (see FileVersion) and per request path that led to one: the open
// file, its headers made once, its tag, and the whole content of a small
// file. A kept path is used only after one stat shows its file still at the
// same version (and, for the single-page fallback, a second shows the path
// asked for still absent), so an edit, a replacement or a file that appears
// is seen on the next request. Thread-safe.
#include <sys/stat.h>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>

#include "core/file_io.hpp"
#include "http/message.hpp"

namespace melvo {

// One version of one file and what its replies need.
struct KeptFile {
    std::string filePath;
    struct stat st {};
    FileVersion version;
    std::shared_ptr<http::OpenFile> file;
    std::string contentType;
    std::string_view cacheControl;  // one of the policy's constant texts
    std::string etag;               // strong tag with its quotes; empty when none could be made
    std::optional<std::int64_t> modSeconds;  // as Last-Modified announces it
    std::shared_ptr<const std::string> content;  // the whole file when small, else null
    // The head fields of the 200 that sends the file whole as it is, and of
    // the 304 that names its own tag.
    std::shared_ptr<const std::string> wholeFields;
    std::shared_ptr<const std::string> notModifiedFields;
};

class KeptFiles {
public:
    static constexpr std::size_t defaultPaths = 4096;
    // Files up to this size are kept in memory whole (at most
    // defaultPaths of them are kept at all).
    static constexpr std::uint64_t contentLimit = std::uint64_t{16} << 10;

    explicit KeptFiles(std::size_t paths = defaultPaths);
    KeptFiles(const KeptFiles&) = delete;
    KeptFiles& operator=(const KeptFiles&) = delete;

    // The file kept for this request path, when one stat (two for the
    // fallback) shows it still current; null otherwise.
    std::shared_ptr<const KeptFile> find(std::string_view requestPath);

    // Keeps `file` for `requestPath`; `absentPath` is the path that request
    // named when the fallback stands in for it (it must stay absent), else
    // empty. A file kept for another path at the same version is shared.
    // Gives the file kept.
    std::shared_ptr<const KeptFile> keep(std::string_view requestPath, std::string absentPath,
                                         std::shared_ptr<const KeptFile> file);

    // A file already kept under this path and version, for another request
    // path that leads to the same file.
    std::shared_ptr<const KeptFile> sameVersion(const std::string& filePath, const FileVersion& version);

    std::size_t paths() const;

private:
    using Recency = std::list<std::string>;  // request paths, most recently used first
    struct Route {
        std::shared_ptr<const KeptFile> file;
        std::shared_ptr<const std::string> absentPath;  // null when the path leads to its own file
        Recency::iterator recent;
    };
    // Looked up by the request's own text, with no copy made of it.
    struct PathHash {
        using is_transparent = void;
        std::size_t operator()(std::string_view path) const { return std::hash<std::string_view>{}(path); }
    };

    const std::size_t capacity_;
    mutable std::mutex mutex_;
    std::unordered_map<std::string, Route, PathHash, std::equal_to<>> routes_;
    Recency recency_;
    // The latest version kept of each file path, while some route holds it.
    std::unordered_map<std::string, std::weak_ptr<const KeptFile>> byFile_;
};

}  // namespace melvo
