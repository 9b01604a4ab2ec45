#include "config/config_store.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <ctime>
#include <mutex>

#include "config/guide_text.hpp"
#include "core/env.hpp"
#include "core/file_io.hpp"
#include "core/format.hpp"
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
constexpr std::string_view logKeptUnparsable = "配置文件无法解析，已另存为 %s";
constexpr std::string_view logKeptUnreadable = "配置文件无法读取，已另存为 %s";
constexpr std::string_view logRestoreFailed = "保存失败后未能把 %s 放回原处: %v";

constexpr std::string_view problemUnparsable = "配置文件不是合法的 JSON（%s）";
constexpr std::string_view problemUnreadable = "配置文件无法读取：%s";
constexpr std::string_view problemSaveTail = "，保存时会先把原文件另存一份";
constexpr std::string_view reasonNoPermission = "权限不足";
constexpr std::string_view reasonTooLarge = "文件太大";
constexpr std::string_view reasonIO = "读写出错";
constexpr std::string_view reasonOther = "读取出错（%s）";
constexpr std::string_view noticeUnparsable = "原配置文件无法解析，已另存为 %s";
constexpr std::string_view noticeUnreadable = "原配置文件无法读取，已另存为 %s";
constexpr std::string_view keptAsideMarker = ".broken-";
// Names tried for a kept copy within one second before giving up.
constexpr int keptAsideAttempts = 100;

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

// A file as read from disk: its bytes when they could be read, and what they
// give. A problem is logged here, as every reader of the file did before.
struct FileOnDisk {
    std::optional<std::string> bytes;
    Result<FileConfig, FileProblem> config;
};

FileOnDisk readAt(const std::string& path) {
    auto contents = readFile(path, maxConfigBytes);
    if (!contents) {
        logf(logLoadFailed, path, contents.error());
        return {std::nullopt, FileProblem{FileProblem::Kind::unreadable, path, contents.error().text,
                                          contents.error().code}};
    }
    auto cfg = decodeFileConfig(*contents);
    if (!cfg) {
        logf(invalidConfigLog, cfg.error());
        return {std::move(*contents), FileProblem{FileProblem::Kind::unparsable, path, cfg.error().text, 0}};
    }
    return {std::move(*contents), std::move(*cfg)};
}

// Keeps the file at path under a free kept-aside name beside it: a copy of
// the bytes read, or the file itself renamed when it could not be read. The
// kept name is always created afresh, never through a link or over a file.
Result<std::string, FileError> keepAside(const std::string& path, const std::optional<std::string>& bytes) {
    const std::time_t now = std::time(nullptr);
    std::tm when{};
    ::localtime_r(&now, &when);
    const std::string folder = dirPath(path);
    const std::string name = basePath(path);
    for (int attempt = 1; attempt <= keptAsideAttempts; ++attempt) {
        const std::string aside = joinPath(folder, keptAsideName(name, when, attempt));
        auto err = bytes ? createNewFile(aside, *bytes) : renameNoReplace(path, aside);
        if (!err) return aside;
        if (err->code != EEXIST) return std::move(*err);
    }
    return fileError("keep", path, EEXIST);
}

}  // namespace

std::string describeFileProblem(const FileProblem& p) {
    std::string text;
    if (p.kind == FileProblem::Kind::unparsable) {
        text = formatText(problemUnparsable, {p.detail});
    } else {
        std::string reason;
        switch (p.osCode) {
            case EACCES:
            case EPERM: reason = reasonNoPermission; break;
            case EFBIG: reason = reasonTooLarge; break;
            case EIO: reason = reasonIO; break;
            default: reason = formatText(reasonOther, {std::strerror(p.osCode)}); break;
        }
        text = formatText(problemUnreadable, {reason});
    }
    return text + std::string(problemSaveTail);
}

std::string keptAsideName(std::string_view fileName, const std::tm& when, int attempt) {
    char stamp[32];
    std::strftime(stamp, sizeof stamp, "%Y%m%d-%H%M%S", &when);
    std::string name = std::string(fileName) + std::string(keptAsideMarker) + stamp;
    if (attempt > 1) name += "-" + std::to_string(attempt);
    return name;
}

std::string keptAsideNotice(const SavedConfig& saved) {
    if (!saved.replaced || saved.keptAside.empty()) return {};
    const bool unparsable = saved.replaced->kind == FileProblem::Kind::unparsable;
    return formatText(unparsable ? noticeUnparsable : noticeUnreadable, {basePath(saved.keptAside)});
}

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

ConfigStore::Loaded ConfigStore::load() const {
    Loaded loaded{FileConfig{}, find(), std::nullopt};
    if (loaded.path.empty()) return loaded;
    auto cfg = readAt(loaded.path).config;
    if (cfg) {
        loaded.config = std::move(*cfg);
    } else {
        loaded.problem = std::move(cfg).error();
    }
    return loaded;
}

Result<SavedConfig, SaveError> ConfigStore::save(const FileConfig& cfg, std::string_view uid) const {
    std::lock_guard lock(writeLock());
    const ConfigChange keep = [&cfg](const FileConfig&) -> Result<FileConfig> { return cfg; };
    return writeLocked(uid, keep, false);
}

Result<SavedConfig, SaveError> ConfigStore::update(std::string_view uid, const ConfigChange& change) const {
    std::lock_guard lock(writeLock());
    return writeLocked(uid, change, true);
}

Result<SavedConfig, SaveError> ConfigStore::writeLocked(std::string_view uid, const ConfigChange& change,
                                                        bool changeReadsStored) const {
    using Kind = SaveError::Kind;
    SavedConfig saved{target(uid), std::nullopt, {}};
    const std::string found = find();
    // A plain save reads only the file it is about to replace, to know
    // whether that one must be kept aside.
    const bool read = !found.empty() && (changeReadsStored || found == saved.path);
    const FileOnDisk current = read ? readAt(found) : FileOnDisk{std::nullopt, FileConfig{}};

    auto next = change(current.config ? *current.config : FileConfig{});
    if (!next) return SaveError{Kind::refused, next.error().text};
    auto bytes = writeFileConfig(*next);
    if (!bytes) return SaveError{Kind::writeFailed, bytes.error().text};

    // Only the file this save replaces needs keeping; one elsewhere (at the
    // fallback, say) stays where it is.
    if (!current.config && current.config.error().path == saved.path) {
        const FileProblem& problem = current.config.error();
        auto kept = keepAside(saved.path, current.bytes);
        if (!kept) return SaveError{Kind::keepAsideFailed, kept.error().text};
        logf(problem.kind == FileProblem::Kind::unparsable ? logKeptUnparsable : logKeptUnreadable, *kept);
        saved.replaced = problem;
        saved.keptAside = std::move(*kept);
    }
    if (auto err = replaceFile(saved.path, *bytes)) {
        // A file renamed aside goes back, so that a failed save changes nothing.
        if (saved.replaced && !current.bytes) {
            if (auto back = renameNoReplace(saved.keptAside, saved.path))
                logf(logRestoreFailed, saved.keptAside, *back);
        }
        return SaveError{Kind::writeFailed, err->text};
    }
    writeGuide(dirPath(saved.path));
    return saved;
}

}  // namespace melvo
