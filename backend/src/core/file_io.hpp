#pragma once
// POSIX file work shared by the service: an owned descriptor, whole-file reads
// and writes, and the safe replacement of a file that people also edit by
// hand. Everything here blocks; callers on the event loop use runBlocking.
#include <sys/stat.h>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.hpp"

namespace melvo {

// Closes its descriptor when it goes; -1 holds none.
class FileDescriptor {
public:
    explicit FileDescriptor(int fd = -1) : fd_(fd) {}
    ~FileDescriptor();
    FileDescriptor(const FileDescriptor&) = delete;
    FileDescriptor& operator=(const FileDescriptor&) = delete;
    int fd() const { return fd_; }
    bool valid() const { return fd_ >= 0; }
    // Closes now so that a failing close can be reported.
    int close();

private:
    int fd_;
};

// "op path: reason".
Error osError(std::string_view op, std::string_view path, int err);

// A failed file operation: the text of osError for logs, and the errno value
// for callers that tell the causes apart.
struct FileError {
    std::string text;
    int code = 0;
    const std::string& message() const { return text; }
};
FileError fileError(std::string_view op, std::string_view path, int err);

bool isFolder(const std::string& path);

// Creates path and its missing parents with mode 0755.
Result<void> makeFolders(const std::string& path);

Result<void> writeAll(int fd, std::string_view bytes);

// One version of one file: a file edited in place, replaced by a rename or
// swapped for another gets a new identity (an edit that keeps the size within
// one tick of the file system's clock aside).
struct FileIdentity {
    std::uint64_t device = 0;
    std::uint64_t inode = 0;
    std::uint64_t size = 0;
    std::int64_t modNanos = 0;  // modification time, nanoseconds since the Unix epoch
    bool operator==(const FileIdentity&) const = default;
};

FileIdentity fileIdentity(const struct stat& st);

// One version of one file's content, as far as its metadata can tell: the
// identity and the inode change time. Every write, rename, link count or
// attribute change sets that time to the clock's, and nothing can set it back:
// a copy that keeps the modification time (cp -a, an unpacked archive or
// image layer), or a file deleted and made again under a reused inode number,
// is still a new version. Whatever is kept about a file's content is kept
// under this.
struct FileVersion {
    FileIdentity identity;
    std::int64_t changeNanos = 0;  // inode change time, nanoseconds since the Unix epoch
    bool operator==(const FileVersion&) const = default;
};

FileVersion fileVersion(const struct stat& st);

struct FileVersionHash {
    std::size_t operator()(const FileVersion& version) const;
};

// The identity of what path names: of the file it leads to, or of the name
// itself (a link's own) when followLinks is false. Nothing when nothing is
// there.
std::optional<FileIdentity> fileIdentity(const std::string& path, bool followLinks);

// The FileError code for a name that holds no regular file (a folder, a
// device, a FIFO, a socket), which readFile never reads.
inline constexpr int notRegularFile = -1;

struct FileRead {
    std::string bytes;
    FileIdentity identity;  // the file read, taken before reading it
};

// The whole file, refused beyond maxBytes (code EFBIG), and refused before
// any byte is read when it is not a regular file (code notRegularFile). The
// open never blocks.
Result<FileRead, FileError> readFile(const std::string& path, std::size_t maxBytes);

// Writes bytes to a new file at path (0644), flushed. The name must be free:
// an existing file or link there is never opened (code EEXIST). On failure
// nothing is left at path.
std::optional<FileError> createNewFile(const std::string& path, std::string_view bytes);

// Renames from to `to` only while nothing is at `to` (code EEXIST otherwise);
// a file there is never replaced.
std::optional<FileError> renameNoReplace(const std::string& from, const std::string& to);

// The first `length` bytes of a file already open, read by offset so that
// the descriptor's position is left alone for whoever shares it; an error
// when the file ends sooner. `path` only names the file in the error.
Result<std::string> readOpenFile(int fd, std::size_t length, std::string_view path);

// Replaces path whole: a temporary file beside it, created afresh under a
// name no one else uses and never through a link, flushed, then renamed over
// path, then the folder flushed. On any failure the temporary file is removed
// and the old file stays as it was.
Result<void> replaceFile(const std::string& path, std::string_view bytes);

enum class Replacement { done, pathChanged };

// replaceFile for a name that must be free: the rename never replaces what
// is at path (a file, a link, dangling or not, that appeared meanwhile); the
// answer is pathChanged then, and nothing is left behind.
Result<Replacement> writeNewFile(const std::string& path, std::string_view bytes);

// replaceFile with a last look: just before the rename, stillCurrent says
// whether path still holds what the bytes were decided from. When it says no,
// nothing changes and the answer is pathChanged. Where the file system can
// swap two names at once, a file put at path after that look and before the
// rename is also noticed: it is put back and the answer is pathChanged too.
Result<Replacement> replaceFileIfCurrent(const std::string& path, std::string_view bytes,
                                         const std::function<bool()>& stillCurrent);

// Temporary files that replaceFile leaves beside path are named this prefix
// followed by a unique part.
std::string tempPrefixFor(const std::string& path);

// Removes the files of folder whose names start with prefix (a link is
// removed itself, never what it points to; folders stay); gives their paths.
std::vector<std::string> removeByPrefix(const std::string& folder, std::string_view prefix);

// Removes what a process killed during replaceFile left beside path, and the
// one temporary name that earlier versions wrote through; gives their paths.
std::vector<std::string> removeStaleTemps(const std::string& path);

// True when a new file can be created in folder: a probe under the given
// name and a unique part is created afresh (never through a link), written
// and closed, then removed.
bool canCreateIn(const std::string& folder, std::string_view probeName);

}  // namespace melvo
