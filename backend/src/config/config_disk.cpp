#include "config/config_disk.hpp"

#include <dirent.h>
#include <sys/stat.h>

#include "config/lenient_config.hpp"
#include "core/file_io.hpp"
#include "core/log.hpp"
#include "core/path.hpp"

namespace melvo {

namespace {

constexpr std::string_view logLoadFailed = "读取配置失败 %s: %v";

}  // namespace

std::mutex& configWriteLock() {
    static std::mutex m;
    return m;
}

FileOnDisk readConfigAt(const std::string& path) {
    const std::optional<FileIdentity> entry = fileIdentity(path, false);
    auto read = readFile(path, maxConfigBytes);
    if (!read) {
        logf(logLoadFailed, path, read.error());
        return {std::nullopt,
                FileProblem{FileProblem::Kind::unreadable, path, read.error().text, read.error().code}, entry,
                fileIdentity(path, true)};
    }
    auto cfg = decodeFileConfig(read->bytes);
    if (!cfg) {
        logf(invalidConfigLog, cfg.error());
        FileProblem problem{FileProblem::Kind::unparsable, path, cfg.error().text, 0};
        if (const auto comma = strayComma(read->bytes)) {
            problem.line = comma->at.line;
            problem.column = comma->at.column;
            problem.strayComma = true;
            problem.commaEndsLine = comma->endsLine;
        } else if (const auto at = strictFaultPosition(read->bytes)) {
            problem.line = at->line;
            problem.column = at->column;
        }
        return {std::move(read->bytes), std::move(problem), entry, read->identity};
    }
    return {std::move(read->bytes), std::move(*cfg), entry, read->identity};
}

DocsListing listDocs(const std::string& docsRoot) {
    DocsListing listing;
    if (docsRoot.empty()) return listing;
    listing.rootIsFolder = isFolder(docsRoot);
    DIR* d = ::opendir(docsRoot.c_str());
    if (d == nullptr) return listing;
    while (const dirent* e = ::readdir(d)) {
        const std::string_view name = e->d_name;
        if (name == "." || name == "..") continue;
        bool folder = e->d_type == DT_DIR;
        if (e->d_type == DT_UNKNOWN) {
            // Not every file system reports the type in the listing.
            struct stat st{};
            folder = ::lstat(joinPath(docsRoot, name).c_str(), &st) == 0 && S_ISDIR(st.st_mode);
        }
        listing.entries.push_back({std::string(name), folder});
    }
    ::closedir(d);
    return listing;
}

}  // namespace melvo
