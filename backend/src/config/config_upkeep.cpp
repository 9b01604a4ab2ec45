// The store's upkeep: the file found, moved or created where the owner looks
// for it, the guide beside it, the write probe, and what an interrupted save
// left behind.
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <mutex>

#include "config/config_disk.hpp"
#include "config/config_store.hpp"
#include "config/guide_text.hpp"
#include "core/file_io.hpp"
#include "core/log.hpp"
#include "core/path.hpp"

namespace melvo {

namespace {

constexpr std::string_view logMoveReadFailed = "读取 %s 失败，放弃迁移: %v";
constexpr std::string_view logMoveWriteFailed = "无法把配置迁移到 %s: %v";
constexpr std::string_view logMoved = "已把配置从 %s 迁移到 %s";
constexpr std::string_view logOldRemoveFailed = "旧配置 %s 删除失败，后续会优先读新位置: %v";
constexpr std::string_view logCreateFailed = "无法创建配置文件 %s: %v";
constexpr std::string_view logCreated = "已创建配置文件 %s";
constexpr std::string_view logLeftoverRemoved = "已删除中断的保存留下的临时文件 %s";

}  // namespace

// The folder is made first because the probe tests that folder. When makeFolders fails the probe
// is skipped and writable stays false, yet path is still filled in. No lock is taken here, so the
// answer holds only for the moment of the call.
ConfigStore::WriteTarget ConfigStore::writeTarget(std::string_view uid) const {
    WriteTarget t{place(uid).target, false};
    const std::string folder = dirPath(t.path);
    t.writable = makeFolders(folder).ok() && canCreateIn(folder, writeProbeName);
    return t;
}

void ConfigStore::writeGuide(std::string_view folder) const {
    if (!underDocsRoot(places_.docsRoot, folder)) return;
    const std::string path = joinPath(folder, guideFileName);
    // Exclusive creation: an existing guide, possibly edited, is never touched.
    FileDescriptor fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644));
    if (!fd.valid()) return;
    // A guide cut short (a full disk) is no guide: the next upkeep tries again.
    if (!writeAll(fd.fd(), configGuideText).ok()) ::unlink(path.c_str());
}

void ConfigStore::ensure(std::string_view uid) const {
    // The usual case, a file where it belongs, needs no write lock: a read
    // of the settings page never waits behind a save's flush.
    if (const Placement first = place(uid); first.found == first.target) {
        writeGuide(dirPath(first.target));
        return;
    }
    std::lock_guard lock(configWriteLock());
    const Placement at = place(uid);
    const std::string& t = at.target;
    const std::string& f = at.found;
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
        auto written = writeNewFile(t, contents->bytes);
        if (!written) {
            logf(logMoveWriteFailed, t, written.error());
            return;
        }
        // A file that appeared at the target meanwhile is the owner's: it
        // stays, and so does the old one.
        if (*written == Replacement::pathChanged) return;
        logf(logMoved, f, t);
        if (::unlink(f.c_str()) != 0) logf(logOldRemoveFailed, f, osError("remove", f, errno));
        writeGuide(dirPath(t));
        return;
    }
    auto written = writeNewFile(t, defaultConfigTemplate);
    if (!written) {
        logf(logCreateFailed, t, written.error());
        return;
    }
    if (*written == Replacement::pathChanged) return;  // the owner's file came first
    logf(logCreated, t);
    writeGuide(dirPath(t));
}

void ConfigStore::removeLeftovers() const {
    std::lock_guard lock(configWriteLock());
    const Placement at = place("");
    std::vector<std::string> places = at.candidates;
    places.push_back(at.target);
    // unique drops only adjacent duplicates, hence the sort; the target may already be among the
    // candidates.
    std::sort(places.begin(), places.end());
    places.erase(std::unique(places.begin(), places.end()), places.end());
    const std::string probePrefix = std::string(writeProbeName) + ".";
    for (const std::string& place : places) {
        for (const std::string& removed : removeStaleTemps(place)) logf(logLeftoverRemoved, removed);
        for (const std::string& removed : removeByPrefix(dirPath(place), probePrefix)) logf(logLeftoverRemoved, removed);
    }
}

}  // namespace melvo
