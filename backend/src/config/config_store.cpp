#include "config/config_store.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <mutex>

#include "config/guide_text.hpp"
#include "core/log.hpp"
#include "core/path.hpp"
#include "core/text.hpp"

namespace melvo {

const std::vector<std::string> compatConfigPaths = {
    "/lzcapp/media/RemoteFS/Melvo/config.json",
    "/lzcapp/media/RemoteFS/melvo/config.json",
    "/lzcapp/media/RemoteFS/config.json",
    "/lzcapp/run/mnt/home/Melvo/config.json",
    "/lzcapp/run/mnt/home/config.json",
};

namespace {

constexpr std::string_view defaultDocsRoot = "/lzcapp/documents";
constexpr std::string_view defaultFallback = "/lzcapp/var/config.json";

constexpr std::string_view logMoveReadFailed = "读取 %s 失败，放弃迁移: %v";
constexpr std::string_view logMoveWriteFailed = "无法把配置迁移到 %s: %v";
constexpr std::string_view logMoved = "已把配置从 %s 迁移到 %s";
constexpr std::string_view logOldRemoveFailed = "旧配置 %s 删除失败，后续会优先读新位置: %v";
constexpr std::string_view logCreateFailed = "无法创建配置文件 %s: %v";
constexpr std::string_view logCreated = "已创建配置文件 %s";
constexpr std::string_view logLoadFailed = "读取配置失败 %s: %v";

// A configuration a person writes is a few hundred bytes. Reading is capped so
// that a huge or endless file (a link to a device, say) cannot exhaust memory
// on every request; beyond the cap the file counts as unreadable.
constexpr std::size_t maxConfigBytes = 16 * 1024 * 1024;

// Every write of config.json in the process (saves and the upkeep's move or
// creation) goes through this lock: writers share the temporary name, and the
// upkeep must not create a template over a file saved a moment earlier.
std::mutex& writeLock() {
    static std::mutex m;
    return m;
}

Error osError(std::string_view op, std::string_view path, int err) {
    return Error{std::string(op) + " " + std::string(path) + ": " + std::strerror(err)};
}

class fileDescriptor {
public:
    explicit fileDescriptor(int fd) : fd_(fd) {}
    ~fileDescriptor() {
        if (fd_ >= 0) ::close(fd_);
    }
    fileDescriptor(const fileDescriptor&) = delete;
    fileDescriptor& operator=(const fileDescriptor&) = delete;
    int get() const { return fd_; }
    bool valid() const { return fd_ >= 0; }
    // Closes now so that a failing close can be reported.
    int close() {
        const int rc = ::close(fd_);
        fd_ = -1;
        return rc;
    }

private:
    int fd_;
};

bool isFolder(const std::string& path) {
    struct stat st{};
    return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// Creates path and its missing parents with mode 0755.
Status makeFolders(const std::string& path) {
    struct stat st{};
    if (::stat(path.c_str(), &st) == 0) {
        if (S_ISDIR(st.st_mode)) return std::nullopt;
        return osError("mkdir", path, ENOTDIR);
    }
    const std::string parent = dirPath(path);
    if (parent != path && parent != "." && parent != "/") {
        if (auto err = makeFolders(parent)) return err;
    }
    if (::mkdir(path.c_str(), 0755) != 0) {
        const int err = errno;
        // Someone else may have made it in the meantime.
        if (isFolder(path)) return std::nullopt;
        return osError("mkdir", path, err);
    }
    return std::nullopt;
}

Status writeAll(int fd, std::string_view bytes) {
    while (!bytes.empty()) {
        const ssize_t n = ::write(fd, bytes.data(), bytes.size());
        if (n < 0) {
            if (errno == EINTR) continue;
            return Error{std::strerror(errno)};
        }
        bytes.remove_prefix(static_cast<std::size_t>(n));
    }
    return std::nullopt;
}

Result<std::string> readWhole(const std::string& path) {
    // Non-blocking open: a FIFO named config.json must not hang the reader.
    fileDescriptor fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
    if (!fd.valid()) return osError("open", path, errno);
    std::string data;
    char buf[16384];
    for (;;) {
        const ssize_t n = ::read(fd.get(), buf, sizeof buf);
        if (n < 0) {
            if (errno == EINTR) continue;
            return osError("read", path, errno);
        }
        if (n == 0) break;
        if (data.size() + static_cast<std::size_t>(n) > maxConfigBytes) return osError("read", path, EFBIG);
        data.append(buf, static_cast<std::size_t>(n));
    }
    return data;
}

}  // namespace

Status writeFile(const std::string& path, std::string_view bytes) {
    const std::string folder = dirPath(path);
    if (auto err = makeFolders(folder)) return err;
    const std::string tmp = path + std::string(tempSuffix);
    {
        fileDescriptor fd(::open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644));
        if (!fd.valid()) return osError("open", tmp, errno);
        if (auto err = writeAll(fd.get(), bytes)) return Error{"write " + tmp + ": " + err->text};
        // The rename must never publish a file whose contents are not yet on
        // disk. A file system that offers no flush at all is no write failure.
        if (::fsync(fd.get()) != 0 && errno != EINVAL && errno != ENOTSUP && errno != EOPNOTSUPP)
            return osError("sync", tmp, errno);
        if (fd.close() != 0) return osError("close", tmp, errno);
    }
    if (::rename(tmp.c_str(), path.c_str()) != 0) {
        const int err = errno;
        ::unlink(tmp.c_str());
        return Error{"rename " + tmp + " " + path + ": " + std::strerror(err)};
    }
    // Make the rename itself durable; a folder that cannot be synced (some
    // network file systems) does not undo a write that already happened.
    fileDescriptor dir(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (dir.valid()) ::fsync(dir.get());
    return std::nullopt;
}

std::string requestUID(std::optional<std::string_view> headerValue) {
    if (!headerValue) return {};
    const std::string_view uid = trimSpace(*headerValue);
    if (uid.empty() || uid == "." || uid == ".." || uid.find_first_of("/\\") != std::string_view::npos) return {};
    return std::string(uid);
}

configStore::configStore(std::string override, std::string docsRoot, std::string fallback,
                         std::vector<std::string> compat)
    : override_(std::move(override)),
      docsRoot_(std::move(docsRoot)),
      fallback_(std::move(fallback)),
      compat_(std::move(compat)) {}

std::shared_ptr<configStore> newConfigStore() {
    return std::make_shared<configStore>(std::string(trimSpace(envRaw("CONFIG_PATH"))),
                                         envOrDefault("DOCUMENTS_DIR", defaultDocsRoot),
                                         envOrDefault("FALLBACK_CONFIG_PATH", defaultFallback), compatConfigPaths);
}

std::vector<std::string> configStore::userDirs() const {
    std::vector<std::string> dirs;
    if (docsRoot_.empty()) return dirs;
    DIR* d = ::opendir(docsRoot_.c_str());
    if (d == nullptr) return dirs;
    while (const dirent* e = ::readdir(d)) {
        const std::string_view name = e->d_name;
        if (name.empty() || name.front() == '.') continue;
        const std::string path = joinPath(docsRoot_, name);
        bool folder = e->d_type == DT_DIR;
        if (e->d_type == DT_UNKNOWN) {
            // Not every file system reports the type in the listing.
            struct stat st{};
            folder = ::lstat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
        }
        if (folder) dirs.push_back(path);
    }
    ::closedir(d);
    std::sort(dirs.begin(), dirs.end());
    return dirs;
}

std::vector<std::string> configStore::candidates() const {
    std::vector<std::string> list;
    auto add = [&list](std::string p) {
        if (p.empty() || std::find(list.begin(), list.end(), p) != list.end()) return;
        list.push_back(std::move(p));
    };
    add(override_);
    for (const std::string& dir : userDirs()) add(joinPath(dir, configFileName));
    if (!docsRoot_.empty()) add(joinPath(docsRoot_, configFileName));
    for (const std::string& p : compat_) add(p);
    add(fallback_);
    return list;
}

std::string configStore::find() const {
    for (const std::string& p : candidates()) {
        struct stat st{};
        if (::stat(p.c_str(), &st) == 0 && !S_ISDIR(st.st_mode)) return p;
    }
    return {};
}

std::string configStore::docTarget(std::string_view uid) const {
    const std::vector<std::string> dirs = userDirs();
    if (!uid.empty()) {
        for (const std::string& dir : dirs) {
            if (basePath(dir) == uid) return joinPath(dir, configFileName);
        }
    }
    if (!dirs.empty()) return joinPath(dirs.front(), configFileName);
    if (isFolder(docsRoot_)) return joinPath(docsRoot_, configFileName);
    return {};
}

std::string configStore::target(std::string_view uid) const {
    if (!override_.empty()) return override_;
    const std::string found = find();
    if (!found.empty() && found != fallback_) return found;
    std::string doc = docTarget(uid);
    if (!doc.empty()) return doc;
    return fallback_;
}

bool configStore::writable(std::string_view uid) const {
    const std::string folder = dirPath(target(uid));
    if (makeFolders(folder)) return false;
    const std::string probe = joinPath(folder, writeProbeName);
    fileDescriptor fd(::open(probe.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644));
    if (!fd.valid()) return false;
    fd.close();
    ::unlink(probe.c_str());
    return true;
}

bool configStore::underDocsRoot(std::string_view folder) const {
    if (docsRoot_.empty()) return false;
    const RelativePath rel = relativePath(cleanPath(docsRoot_), cleanPath(folder));
    if (!rel.ok) return false;
    return !(rel.path == ".." || rel.path.starts_with("../"));
}

void configStore::writeReadme(std::string_view folder) const {
    if (!underDocsRoot(folder)) return;
    const std::string path = joinPath(folder, guideFileName);
    // Exclusive creation: an existing guide, possibly edited, is never touched.
    fileDescriptor fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644));
    if (!fd.valid()) return;
    (void)writeAll(fd.get(), configGuideText);
}

void configStore::ensure(std::string_view uid) const {
    std::lock_guard lock(writeLock());
    const std::string t = target(uid);
    const std::string f = find();
    if (f == t) {
        writeReadme(dirPath(t));
        return;
    }
    if (!f.empty()) {
        auto contents = readWhole(f);
        if (!contents) {
            logf(logMoveReadFailed, f, contents.error());
            return;
        }
        if (auto err = writeFile(t, *contents)) {
            logf(logMoveWriteFailed, t, *err);
            return;
        }
        logf(logMoved, f, t);
        if (::unlink(f.c_str()) != 0) logf(logOldRemoveFailed, f, osError("remove", f, errno));
        writeReadme(dirPath(t));
        return;
    }
    if (auto err = writeFile(t, defaultConfigTemplate)) {
        logf(logCreateFailed, t, *err);
        return;
    }
    logf(logCreated, t);
    writeReadme(dirPath(t));
}

FileConfig configStore::load() const {
    const std::string f = find();
    if (f.empty()) return {};
    auto contents = readWhole(f);
    if (!contents) {
        logf(logLoadFailed, f, contents.error());
        return {};
    }
    return parseFileConfig(*contents);
}

Result<std::string> configStore::saveLocked(const FileConfig& cfg, std::string_view uid) const {
    const std::string p = target(uid);
    auto bytes = writeFileConfig(cfg);
    if (!bytes) return bytes.error();
    if (auto err = writeFile(p, *bytes)) return *err;
    writeReadme(dirPath(p));
    return p;
}

Result<std::string> configStore::save(const FileConfig& cfg, std::string_view uid) const {
    std::lock_guard lock(writeLock());
    return saveLocked(cfg, uid);
}

Result<std::string> configStore::update(std::string_view uid,
                                        const std::function<FileConfig(FileConfig)>& change) const {
    std::lock_guard lock(writeLock());
    return saveLocked(change(load()), uid);
}

}  // namespace melvo
