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
#include "core/env.hpp"
#include "core/file_io.hpp"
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
constexpr std::string_view logLeftoverRemoved = "已删除中断的保存留下的临时文件 %s";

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

}  // namespace

std::string requestUID(std::optional<std::string_view> headerValue) {
    if (!headerValue) return {};
    const std::string_view uid = trimSpace(*headerValue);
    if (uid.empty() || uid == "." || uid == ".." || uid.find_first_of("/\\") != std::string_view::npos) return {};
    return std::string(uid);
}

ConfigStore::ConfigStore(std::string override, std::string docsRoot, std::string fallback,
                         std::vector<std::string> compat)
    : override_(std::move(override)),
      docsRoot_(std::move(docsRoot)),
      fallback_(std::move(fallback)),
      compat_(std::move(compat)) {}

std::shared_ptr<ConfigStore> newConfigStore() {
    return std::make_shared<ConfigStore>(std::string(trimSpace(processEnv("CONFIG_PATH"))),
                                         envOrDefault("DOCUMENTS_DIR", defaultDocsRoot),
                                         envOrDefault("FALLBACK_CONFIG_PATH", defaultFallback), compatConfigPaths);
}

std::vector<std::string> ConfigStore::userDirs() const {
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

std::vector<std::string> ConfigStore::candidates() const {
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

std::string ConfigStore::find() const {
    for (const std::string& p : candidates()) {
        struct stat st{};
        if (::stat(p.c_str(), &st) == 0 && !S_ISDIR(st.st_mode)) return p;
    }
    return {};
}

std::string ConfigStore::docTarget(std::string_view uid) const {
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

std::string ConfigStore::target(std::string_view uid) const {
    if (!override_.empty()) return override_;
    const std::string found = find();
    if (!found.empty() && found != fallback_) return found;
    std::string doc = docTarget(uid);
    if (!doc.empty()) return doc;
    return fallback_;
}

bool ConfigStore::writable(std::string_view uid) const {
    const std::string folder = dirPath(target(uid));
    if (makeFolders(folder)) return false;
    return canCreateIn(folder, writeProbeName);
}

bool ConfigStore::underDocsRoot(std::string_view folder) const {
    if (docsRoot_.empty()) return false;
    const std::optional<std::string> rel = relativePath(cleanPath(docsRoot_), cleanPath(folder));
    if (!rel) return false;
    return !(*rel == ".." || rel->starts_with("../"));
}

void ConfigStore::writeGuide(std::string_view folder) const {
    if (!underDocsRoot(folder)) return;
    const std::string path = joinPath(folder, guideFileName);
    // Exclusive creation: an existing guide, possibly edited, is never touched.
    FileDescriptor fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644));
    if (!fd.valid()) return;
    (void)writeAll(fd.fd(), configGuideText);
}

void ConfigStore::ensure(std::string_view uid) const {
    std::lock_guard lock(writeLock());
    const std::string t = target(uid);
    const std::string f = find();
    if (f == t) {
        writeGuide(dirPath(t));
        return;
    }
    if (!f.empty()) {
        auto contents = readFile(f, maxConfigBytes);
        if (!contents) {
            logf(logMoveReadFailed, f, contents.error());
            return;
        }
        if (auto err = replaceFile(t, *contents)) {
            logf(logMoveWriteFailed, t, *err);
            return;
        }
        logf(logMoved, f, t);
        if (::unlink(f.c_str()) != 0) logf(logOldRemoveFailed, f, osError("remove", f, errno));
        writeGuide(dirPath(t));
        return;
    }
    if (auto err = replaceFile(t, defaultConfigTemplate)) {
        logf(logCreateFailed, t, *err);
        return;
    }
    logf(logCreated, t);
    writeGuide(dirPath(t));
}

void ConfigStore::removeLeftovers() const {
    std::lock_guard lock(writeLock());
    std::vector<std::string> places = candidates();
    places.push_back(target(""));
    std::sort(places.begin(), places.end());
    places.erase(std::unique(places.begin(), places.end()), places.end());
    for (const std::string& place : places) {
        for (const std::string& removed : removeStaleTemps(place)) logf(logLeftoverRemoved, removed);
        const std::string probePrefix = std::string(writeProbeName) + ".";
        for (const std::string& removed : removeByPrefix(dirPath(place), probePrefix)) logf(logLeftoverRemoved, removed);
    }
}

FileConfig ConfigStore::load() const {
    const std::string f = find();
    if (f.empty()) return {};
    auto contents = readFile(f, maxConfigBytes);
    if (!contents) {
        logf(logLoadFailed, f, contents.error());
        return {};
    }
    return parseFileConfig(*contents);
}

Result<std::string> ConfigStore::saveLocked(const FileConfig& cfg, std::string_view uid) const {
    const std::string p = target(uid);
    auto bytes = writeFileConfig(cfg);
    if (!bytes) return bytes.error();
    if (auto err = replaceFile(p, *bytes)) return *err;
    writeGuide(dirPath(p));
    return p;
}

Result<std::string> ConfigStore::save(const FileConfig& cfg, std::string_view uid) const {
    std::lock_guard lock(writeLock());
    return saveLocked(cfg, uid);
}

Result<std::string> ConfigStore::update(std::string_view uid,
                                        const std::function<FileConfig(FileConfig)>& change) const {
    std::lock_guard lock(writeLock());
    return saveLocked(change(load()), uid);
}

}  // namespace melvo
