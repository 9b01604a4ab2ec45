#include "config/config_store.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <ctime>
#include <mutex>

#include "config/config_disk.hpp"
#include "config/file_version.hpp"
#include "config/lenient_config.hpp"
#include "core/env.hpp"
#include "core/file_io.hpp"
#include "core/log.hpp"
#include "core/path.hpp"
#include "core/text.hpp"

namespace melvo {

namespace {

constexpr std::string_view defaultDocsRoot = "/lzcapp/documents";
constexpr std::string_view defaultFallback = "/lzcapp/var/config.json";

constexpr std::string_view logKeptUnparsable = "配置文件无法解析，已另存为 %s";
constexpr std::string_view logKeptUnreadable = "配置文件无法读取，已另存为 %s";
constexpr std::string_view logRestoreFailed = "保存失败后未能把 %s 放回原处: %v";
constexpr std::string_view logChangedMeanwhile = "保存时 %s 被改动过，按改动后的内容重新保存";
constexpr std::string_view logKeptAsideRemoved = "另存的旧配置文件超过 20 份，已删除最早的一份 %s";
static_assert(maxKeptAside == 20, "logKeptAsideRemoved names the bound");
constexpr std::string_view errKeptChanging = "配置文件一直在被改动，放弃保存";
constexpr std::string_view errStale = "配置文件不是页面读到的那一版";

// Reads of a file that keeps changing under the save before it gives up.
constexpr int maxSaveAttempts = 20;

// Kept-aside names of one second; past the last one a save gives up.
constexpr int keptAsideAttempts = 100;

using KeptCopy = std::pair<std::pair<std::string, int>, DocsEntry>;

// The kept copies beside path, oldest first.
std::vector<KeptCopy> keptCopiesOf(const std::string& path) {
    std::vector<KeptCopy> kept;
    for (DocsEntry& e : listDocs(dirPath(path)).entries) {
        if (auto rank = keptAsideRank(basePath(path), e.name)) kept.emplace_back(std::move(*rank), std::move(e));
    }
    std::sort(kept.begin(), kept.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    return kept;
}

// Keeps the file at path under a free kept-aside name beside it: a copy of
// the bytes read, or the file itself renamed when it could not be read. The
// kept name is always created afresh, never through a link or over a file,
// and comes after every kept name of the same second, so that the newest
// copy always has the last name.
Result<std::string, FileError> keepAside(const std::string& path, const std::optional<std::string>& bytes) {
    const std::time_t now = std::time(nullptr);
    std::tm when{};
    ::localtime_r(&now, &when);
    const std::string folder = dirPath(path);
    const std::string name = basePath(path);
    const auto stamp = keptAsideRank(name, keptAsideName(name, when, 1));
    int first = 1;
    for (const auto& [rank, entry] : keptCopiesOf(path)) {
        if (stamp && rank.first == stamp->first) first = std::max(first, rank.second + 1);
    }
    for (int attempt = first; attempt <= keptAsideAttempts; ++attempt) {
        const std::string aside = joinPath(folder, keptAsideName(name, when, attempt));
        auto err = bytes ? createNewFile(aside, *bytes) : renameNoReplace(path, aside);
        if (!err) return aside;
        if (err->code != EEXIST) return std::move(*err);
    }
    return fileError("keep", path, EEXIST);
}

// Removes the oldest kept copies beside path beyond maxKeptAside (files and
// links; a folder kept aside stays and counts; the copy just kept is never
// one of them), each removal logged.
void pruneKeptAside(const std::string& path, const std::string& justKept) {
    const std::string folder = dirPath(path);
    const std::vector<KeptCopy> kept = keptCopiesOf(path);
    if (kept.size() <= maxKeptAside) return;
    std::size_t left = kept.size();
    for (const auto& [rank, entry] : kept) {
        if (left <= maxKeptAside) break;
        const std::string old = joinPath(folder, entry.name);
        if (entry.folder || old == justKept) continue;
        if (::unlink(old.c_str()) == 0) {
            logf(logKeptAsideRemoved, old);
            --left;
        }
    }
}

// Whether the disk still holds what a save decided from: at target the file
// read from found, or nothing when found lies elsewhere or is empty (nothing
// was found, or it was renamed aside); and the file read, links followed.
bool stillAsRead(const std::string& target, const std::string& found, const FileOnDisk& read) {
    const bool readTarget = found == target;
    if (fileIdentity(target, false) != (readTarget ? read.entry : std::nullopt)) return false;
    if (found.empty()) return true;
    if (!readTarget && fileIdentity(found, false) != read.entry) return false;
    return fileIdentity(found, true) == read.content;
}

// What a file that cannot be used still says, as far as a lenient reading
// finds (for the form, and the key a save may keep); read only when needed,
// so that the service's own reads of the file stay strict and cheap.
FileConfig lenientReading(const FileOnDisk& read) {
    return !read.config && read.bytes ? readConfigLeniently(*read.bytes) : FileConfig{};
}

}  // namespace

ConfigStore::ConfigStore(std::string pinned, std::string docsRoot, std::string fallback,
                         std::vector<std::string> compat)
    : places_{std::move(pinned), std::move(docsRoot), std::move(fallback), std::move(compat)} {}

std::shared_ptr<ConfigStore> newConfigStore() {
    return std::make_shared<ConfigStore>(std::string(trimSpace(processEnv("CONFIG_PATH"))),
                                         envOrDefault("DOCUMENTS_DIR", defaultDocsRoot),
                                         envOrDefault("FALLBACK_CONFIG_PATH", defaultFallback), compatConfigPaths);
}

ConfigStore::Placement ConfigStore::place(std::string_view uid) const {
    const DocsListing docs = listDocs(places_.docsRoot);
    Placement p;
    p.candidates = candidatePaths(places_, docs);
    for (const std::string& c : p.candidates) {
        // A link that leads nowhere (to a volume not mounted yet, say) is the
        // file, unusable: never passed over for a template or another place.
        struct stat own{}, st{};
        if (::lstat(c.c_str(), &own) != 0) continue;
        if (::stat(c.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
            p.found = c;
            break;
        }
    }
    p.target = melvo::writeTarget(places_, docs, p.found, uid);
    // A folder where the file would be written is the file's problem: shown to
    // the owner and kept aside by a save, never passed over or written into.
    if (p.found != p.target && isFolder(p.target)) p.found = p.target;
    return p;
}

std::string ConfigStore::find() const { return place("").found; }

ConfigStore::Loaded ConfigStore::load() const {
    Loaded loaded{FileConfig{}, find(), std::nullopt, FileConfig{}, fileVersionTag("", std::nullopt)};
    if (loaded.path.empty()) return loaded;
    FileOnDisk read = readConfigAt(loaded.path);
    loaded.version = fileVersionTag(loaded.path, read.bytes);
    if (read.config) {
        loaded.config = std::move(*read.config);
    } else {
        loaded.problem = std::move(read.config).error();
        loaded.lenient = lenientReading(read);
    }
    return loaded;
}

Result<SavedConfig, SaveError> ConfigStore::save(std::string_view uid, const ConfigEdit& edit, const EnvLookup& env,
                                                 std::optional<std::string_view> ifMatch) const {
    using Kind = SaveError::Kind;
    std::lock_guard lock(configWriteLock());
    std::optional<FileProblem> replaced;
    std::string keptAside;
    // The lock keeps out this process's writers, not a person editing the
    // file: an edit that lands between the read and the rename is read and
    // decided on again rather than overwritten.
    for (int attempt = 1; attempt <= maxSaveAttempts; ++attempt) {
        const Placement at = place(uid);
        const FileOnDisk current = at.found.empty() ? FileOnDisk{} : readConfigAt(at.found);
        const std::string version = fileVersionTag(at.found, current.bytes);
        if (ifMatch && !ifMatchAllows(*ifMatch, version, !at.found.empty()))
            return SaveError{Kind::stale, std::string(errStale)};

        auto next = nextConfig(edit, current.config ? *current.config : lenientReading(current), env);
        if (!next) return SaveError{Kind::refused, next.error().text};
        const std::string bytes = writeFileConfig(next->file);

        // Only the file this save replaces needs keeping; one elsewhere (at
        // the fallback, say) stays where it is.
        const bool replacesProblem = !current.config && current.config.error().path == at.target;
        if (replacesProblem) {
            const FileProblem& problem = current.config.error();
            auto kept = keepAside(at.target, current.bytes);
            if (!kept) return SaveError{Kind::keepAsideFailed, kept.error().text};
            logf(problem.kind == FileProblem::Kind::unparsable ? logKeptUnparsable : logKeptUnreadable, *kept);
            replaced = problem;
            keptAside = std::move(*kept);
        }
        const bool renamedAside = replacesProblem && !current.bytes;
        auto written = replaceFileIfCurrent(at.target, bytes, [&] {
            return stillAsRead(at.target, renamedAside ? std::string() : at.found, current);
        });
        if (!written) {
            // A file renamed aside goes back, so that a failed save changes nothing.
            if (renamedAside) {
                if (auto back = renameNoReplace(keptAside, at.target)) logf(logRestoreFailed, keptAside, *back);
            }
            return SaveError{Kind::writeFailed, written.error().text};
        }
        if (*written == Replacement::pathChanged) {
            logf(logChangedMeanwhile, at.target);
            continue;
        }
        writeGuide(dirPath(at.target));
        if (!keptAside.empty()) pruneKeptAside(at.target, keptAside);
        return SavedConfig{at.target, std::move(replaced), std::move(keptAside), std::move(next->ai),
                           fileVersionTag(at.target, bytes)};
    }
    return SaveError{Kind::keptChanging, std::string(errKeptChanging)};
}

}  // namespace melvo
