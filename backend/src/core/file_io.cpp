#include "core/file_io.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <functional>
#include <random>

#include "core/path.hpp"

namespace melvo {

namespace {

// A unique part for names of our own in a shared folder: the process, a
// counter and a random word, so that neither another process nor an earlier
// run of this one can have taken it (creation is exclusive all the same).
std::string uniquePart() {
    static std::atomic<unsigned> counter{0};
    static const unsigned seed = std::random_device{}();
    static constexpr char hex[] = "0123456789abcdef";
    const unsigned n = counter.fetch_add(1);
    unsigned r = seed ^ (n * 2654435761u);
    std::string out = std::to_string(::getpid()) + "." + std::to_string(n) + ".";
    for (int i = 0; i < 6; ++i, r >>= 4) out += hex[r & 15];
    return out;
}

// Creates a new file under prefix + a unique part; never opens an existing
// file or follows a link. Gives the descriptor and sets `name`.
FileDescriptor createFresh(const std::string& prefix, std::string& name) {
    for (int attempt = 0; attempt < 16; ++attempt) {
        name = prefix + uniquePart();
        int fd = ::open(name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
        if (fd >= 0 || errno != EEXIST) return FileDescriptor(fd);
    }
    errno = EEXIST;
    return FileDescriptor(-1);
}

// fsync: 0 when done, else the errno value. A file system that offers no
// flush at all is no write failure.
int syncIfSupported(int fd) {
    if (::fsync(fd) == 0) return 0;
    const int err = errno;
    return err == EINVAL || err == ENOTSUP || err == EOPNOTSUPP ? 0 : err;
}

}  // namespace

FileDescriptor::~FileDescriptor() {
    if (fd_ >= 0) ::close(fd_);
}

int FileDescriptor::close() {
    const int rc = ::close(fd_);
    fd_ = -1;
    return rc;
}

Error osError(std::string_view op, std::string_view path, int err) {
    return Error{std::string(op) + " " + std::string(path) + ": " + std::strerror(err)};
}

FileError fileError(std::string_view op, std::string_view path, int err) {
    return FileError{osError(op, path, err).text, err};
}

namespace {

FileError notRegularError(const std::string& path) {
    return FileError{"read " + path + ": not a regular file", notRegularFile};
}

}  // namespace

namespace {

constexpr std::int64_t nanosPerSecond = 1'000'000'000;

void mixHash(std::size_t& seed, std::uint64_t value) {
    seed ^= std::hash<std::uint64_t>{}(value) + 0x9e3779b97f4a7c15ULL + (seed << 6) + (seed >> 2);
}

}  // namespace

FileIdentity fileIdentity(const struct stat& st) {
    return FileIdentity{
        static_cast<std::uint64_t>(st.st_dev),
        static_cast<std::uint64_t>(st.st_ino),
        static_cast<std::uint64_t>(st.st_size),
        static_cast<std::int64_t>(st.st_mtim.tv_sec) * nanosPerSecond + st.st_mtim.tv_nsec,
    };
}

FileVersion fileVersion(const struct stat& st) {
    return FileVersion{fileIdentity(st),
                       static_cast<std::int64_t>(st.st_ctim.tv_sec) * nanosPerSecond + st.st_ctim.tv_nsec};
}

std::size_t FileVersionHash::operator()(const FileVersion& version) const {
    std::size_t seed = 0;
    mixHash(seed, version.identity.device);
    mixHash(seed, version.identity.inode);
    mixHash(seed, version.identity.size);
    mixHash(seed, static_cast<std::uint64_t>(version.identity.modNanos));
    mixHash(seed, static_cast<std::uint64_t>(version.changeNanos));
    return seed;
}

std::optional<FileIdentity> fileIdentity(const std::string& path, bool followLinks) {
    struct stat st{};
    if ((followLinks ? ::stat(path.c_str(), &st) : ::lstat(path.c_str(), &st)) != 0) return std::nullopt;
    return fileIdentity(st);
}

bool isFolder(const std::string& path) {
    struct stat st{};
    return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

Result<void> makeFolders(const std::string& path) {
    struct stat st{};
    if (::stat(path.c_str(), &st) == 0) {
        if (S_ISDIR(st.st_mode)) return {};
        return osError("mkdir", path, ENOTDIR);
    }
    const std::string parent = dirPath(path);
    if (parent != path && parent != "." && parent != "/") {
        if (auto done = makeFolders(parent); !done.ok()) return done;
    }
    if (::mkdir(path.c_str(), 0755) != 0) {
        const int err = errno;
        // Someone else may have made it in the meantime.
        if (isFolder(path)) return {};
        return osError("mkdir", path, err);
    }
    return {};
}

Result<void> writeAll(int fd, std::string_view bytes) {
    while (!bytes.empty()) {
        const ssize_t n = ::write(fd, bytes.data(), bytes.size());
        if (n < 0) {
            if (errno == EINTR) continue;
            return Error{std::strerror(errno)};
        }
        bytes.remove_prefix(static_cast<std::size_t>(n));
    }
    return {};
}

Result<FileRead, FileError> readFile(const std::string& path, std::size_t maxBytes) {
    // Looked at before the open as well, so that a device is not even opened.
    struct stat st{};
    if (::stat(path.c_str(), &st) == 0 && !S_ISREG(st.st_mode)) return notRegularError(path);
    FileDescriptor fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
    if (!fd.valid()) return fileError("open", path, errno);
    if (::fstat(fd.fd(), &st) != 0) return fileError("stat", path, errno);
    if (!S_ISREG(st.st_mode)) return notRegularError(path);
    FileRead read{{}, fileIdentity(st)};
    char buf[16384];
    for (;;) {
        const ssize_t n = ::read(fd.fd(), buf, sizeof buf);
        if (n < 0) {
            if (errno == EINTR) continue;
            return fileError("read", path, errno);
        }
        if (n == 0) break;
        if (read.bytes.size() + static_cast<std::size_t>(n) > maxBytes) return fileError("read", path, EFBIG);
        read.bytes.append(buf, static_cast<std::size_t>(n));
    }
    return read;
}

Result<std::string> readOpenFile(int fd, std::size_t length, std::string_view path) {
    std::string data(length, '\0');
    std::size_t done = 0;
    while (done < length) {
        const ssize_t n = ::pread(fd, data.data() + done, length - done, static_cast<off_t>(done));
        if (n < 0) {
            if (errno == EINTR) continue;
            return osError("read", path, errno);
        }
        if (n == 0) return osError("read", path, ENODATA);
        done += static_cast<std::size_t>(n);
    }
    return data;
}

std::optional<FileError> createNewFile(const std::string& path, std::string_view bytes) {
    FileDescriptor fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644));
    if (!fd.valid()) return fileError("open", path, errno);
    // From here on the name is ours alone, so removing it on failure never
    // takes anyone else's file.
    auto fail = [&path](FileError e) {
        ::unlink(path.c_str());
        return std::optional<FileError>(std::move(e));
    };
    if (auto done = writeAll(fd.fd(), bytes); !done.ok()) return fail(FileError{"write " + path + ": " + done.error().text, EIO});
    if (const int err = syncIfSupported(fd.fd())) return fail(fileError("sync", path, err));
    if (fd.close() != 0) return fail(fileError("close", path, errno));
    return std::nullopt;
}

std::optional<FileError> renameNoReplace(const std::string& from, const std::string& to) {
    if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return std::nullopt;
    const int err = errno;
    if (err != EINVAL && err != ENOSYS && err != ENOTSUP && err != EOPNOTSUPP)
        return FileError{"rename " + from + " " + to + ": " + std::strerror(err), err};
    // A file system without the no-replace rename: a second name, which link
    // refuses to give when taken, then the first name dropped.
    if (::link(from.c_str(), to.c_str()) != 0) {
        const int linkErr = errno;
        return FileError{"link " + from + " " + to + ": " + std::strerror(linkErr), linkErr};
    }
    if (::unlink(from.c_str()) != 0) {
        const int unlinkErr = errno;
        ::unlink(to.c_str());
        return FileError{"remove " + from + ": " + std::strerror(unlinkErr), unlinkErr};
    }
    return std::nullopt;
}

std::string tempPrefixFor(const std::string& path) { return path + ".tmp."; }

namespace {

// Writes bytes to a fresh temporary file beside path, flushed and closed, and
// names it in tmp; on failure nothing is left.
Result<void> writeTemporary(const std::string& path, std::string_view bytes, std::string& tmp) {
    if (auto done = makeFolders(dirPath(path)); !done.ok()) return done;
    FileDescriptor fd = createFresh(tempPrefixFor(path), tmp);
    if (!fd.valid()) return osError("open", tmp, errno);
    auto fail = [&tmp](Error e) {
        ::unlink(tmp.c_str());
        return Result<void>(std::move(e));
    };
    if (auto done = writeAll(fd.fd(), bytes); !done.ok()) return fail(Error{"write " + tmp + ": " + done.error().text});
    // The rename must never publish a file whose contents are not yet on
    // disk.
    if (const int err = syncIfSupported(fd.fd())) return fail(osError("sync", tmp, err));
    // What is renamed must still be the file written: never a link or another
    // file put in its place meanwhile.
    struct stat written{}, named{};
    if (::fstat(fd.fd(), &written) != 0 || ::lstat(tmp.c_str(), &named) != 0 || !S_ISREG(named.st_mode) ||
        written.st_ino != named.st_ino || written.st_dev != named.st_dev)
        return fail(osError("check", tmp, EEXIST));
    if (fd.close() != 0) return fail(osError("close", tmp, errno));
    return {};
}

// Makes the renames in path's folder durable; a folder that cannot be synced
// (some network file systems) does not undo a write that already happened.
void syncFolderOf(const std::string& path) {
    FileDescriptor dir(::open(dirPath(path).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (dir.valid()) ::fsync(dir.fd());
}

bool cannotSwap(int err) { return err == EINVAL || err == ENOSYS || err == ENOTSUP || err == EOPNOTSUPP; }

}  // namespace

Result<void> replaceFile(const std::string& path, std::string_view bytes) {
    std::string tmp;
    if (auto done = writeTemporary(path, bytes, tmp); !done.ok()) return done;
    if (::rename(tmp.c_str(), path.c_str()) != 0) {
        const int err = errno;
        ::unlink(tmp.c_str());
        return Error{"rename " + tmp + " " + path + ": " + std::strerror(err)};
    }
    syncFolderOf(path);
    return {};
}

Result<Replacement> writeNewFile(const std::string& path, std::string_view bytes) {
    std::string tmp;
    if (auto done = writeTemporary(path, bytes, tmp); !done.ok()) return std::move(done).error();
    if (auto err = renameNoReplace(tmp, path)) {
        ::unlink(tmp.c_str());
        if (err->code == EEXIST) return Replacement::pathChanged;
        return Error{std::move(err->text)};
    }
    syncFolderOf(path);
    return Replacement::done;
}

Result<Replacement> replaceFileIfCurrent(const std::string& path, std::string_view bytes,
                                         const std::function<bool()>& stillCurrent) {
    std::string tmp;
    if (auto done = writeTemporary(path, bytes, tmp); !done.ok()) return std::move(done).error();
    const std::optional<FileIdentity> written = fileIdentity(tmp, false);
    auto discard = [&tmp](Replacement r) {
        ::unlink(tmp.c_str());
        return r;
    };
    // What path holds at the last look, to compare with what the rename takes.
    const std::optional<FileIdentity> looked = fileIdentity(path, false);
    if (!stillCurrent()) return discard(Replacement::pathChanged);

    // An exchange leaves what path held under the temporary name, so that it
    // can be checked and, when it is not what was looked at, put back; onto a
    // free name the rename must not replace what appeared there meanwhile.
    const unsigned flags = looked ? RENAME_EXCHANGE : RENAME_NOREPLACE;
    int err = ::renameat2(AT_FDCWD, tmp.c_str(), AT_FDCWD, path.c_str(), flags) == 0 ? 0 : errno;
    const bool exchanged = err == 0 && looked;
    if (err == EEXIST && !looked) return discard(Replacement::pathChanged);
    // A file system without these renames gets the plain one.
    if (cannotSwap(err)) err = ::rename(tmp.c_str(), path.c_str()) == 0 ? 0 : errno;
    if (err != 0) {
        ::unlink(tmp.c_str());
        return Error{"rename " + tmp + " " + path + ": " + std::strerror(err)};
    }
    if (exchanged) {
        if (fileIdentity(tmp, false) != looked) {
            // Someone's file landed after the last look: it goes back, and
            // only our own file is dropped.
            if (::renameat2(AT_FDCWD, tmp.c_str(), AT_FDCWD, path.c_str(), RENAME_EXCHANGE) != 0)
                return osError("rename", path, errno);
            if (fileIdentity(tmp, false) == written) ::unlink(tmp.c_str());
            return Replacement::pathChanged;
        }
        ::unlink(tmp.c_str());
    }
    syncFolderOf(path);
    return Replacement::done;
}

std::vector<std::string> removeByPrefix(const std::string& folder, std::string_view prefix) {
    std::vector<std::string> removed;
    DIR* d = ::opendir(folder.c_str());
    if (d == nullptr) return removed;
    while (const dirent* e = ::readdir(d)) {
        const std::string_view name = e->d_name;
        if (!name.starts_with(prefix)) continue;
        const std::string full = joinPath(folder, name);
        struct stat st{};
        if (::lstat(full.c_str(), &st) == 0 && !S_ISDIR(st.st_mode) && ::unlink(full.c_str()) == 0)
            removed.push_back(full);
    }
    ::closedir(d);
    return removed;
}

std::vector<std::string> removeStaleTemps(const std::string& path) {
    const std::string folder = dirPath(path);
    std::vector<std::string> removed = removeByPrefix(folder, basePath(tempPrefixFor(path)));
    const std::string oldName = joinPath(folder, basePath(path) + ".tmp");
    struct stat st{};
    if (::lstat(oldName.c_str(), &st) == 0 && !S_ISDIR(st.st_mode) && ::unlink(oldName.c_str()) == 0)
        removed.push_back(oldName);
    return removed;
}

bool canCreateIn(const std::string& folder, std::string_view probeName) {
    std::string probe;
    FileDescriptor fd = createFresh(joinPath(folder, probeName) + ".", probe);
    if (!fd.valid()) return false;
    // A full disk still lets a name be made; a write tells (file systems
    // reserve the room at write time, network ones report at the latest on
    // close). No flush: the probe runs with the reads of the settings, which
    // must never wait on the disk's flushes.
    const bool written = writeAll(fd.fd(), "{}\n").ok();
    const bool closed = fd.close() == 0;
    ::unlink(probe.c_str());
    return written && closed;
}

}  // namespace melvo
