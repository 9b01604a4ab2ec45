#include "config/config_store.hpp"

#include <sys/stat.h>

#include <cerrno>
#include <ctime>
#include <mutex>

#include "config/config_disk.hpp"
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

// Names tried for a kept copy within one second before giving up.
constexpr int keptAsideAttempts = 100;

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
        struct stat st{};
        if (::stat(c.c_str(), &st) == 0 && !S_ISDIR(st.st_mode)) {
            p.found = c;
            break;
        }
    }
    p.target = writeTarget(places_, docs, p.found, uid);
    return p;
}

std::string ConfigStore::find() const { return place("").found; }

ConfigStore::Loaded ConfigStore::load() const {
    Loaded loaded{FileConfig{}, find(), std::nullopt};
    if (loaded.path.empty()) return loaded;
    auto cfg = readConfigAt(loaded.path).config;
    if (cfg) {
        loaded.config = std::move(*cfg);
    } else {
        loaded.problem = std::move(cfg).error();
    }
    return loaded;
}

Result<SavedConfig, SaveError> ConfigStore::save(std::string_view uid, const ConfigEdit& edit,
                                                 const EnvLookup& env) const {
    using Kind = SaveError::Kind;
    std::lock_guard lock(configWriteLock());
    const Placement at = place(uid);
    SavedConfig saved{at.target, std::nullopt, {}, {}};
    const FileOnDisk current = at.found.empty() ? FileOnDisk{std::nullopt, FileConfig{}} : readConfigAt(at.found);

    auto next = nextConfig(edit, current.config ? *current.config : FileConfig{}, env);
    if (!next) return SaveError{Kind::refused, next.error().text};
    const std::string bytes = writeFileConfig(next->file);
    saved.ai = std::move(next->ai);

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
    if (auto err = replaceFile(saved.path, bytes)) {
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
