#include "static/kept_files.hpp"

#include <cerrno>

namespace melvo {

namespace {

bool stillAbsent(const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) != 0 && (errno == ENOENT || errno == ENOTDIR);
}

bool stillCurrent(const KeptFile& file) {
    struct stat st {};
    return ::stat(file.filePath.c_str(), &st) == 0 && S_ISREG(st.st_mode) && fileVersion(st) == file.version;
}

}  // namespace

KeptFiles::KeptFiles(std::size_t paths) : capacity_(paths) {}

std::shared_ptr<const KeptFile> KeptFiles::find(std::string_view requestPath) {
    std::shared_ptr<const KeptFile> file;
    std::shared_ptr<const std::string> absentPath;
    {
        std::lock_guard lock(mutex_);
        const auto it = routes_.find(requestPath);
        if (it == routes_.end()) return nullptr;
        recency_.splice(recency_.begin(), recency_, it->second.recent);
        file = it->second.file;
        absentPath = it->second.absentPath;
    }
    // The disk is asked outside the lock.
    if (!stillCurrent(*file)) return nullptr;
    if (absentPath && !stillAbsent(*absentPath)) return nullptr;
    return file;
}

std::shared_ptr<const KeptFile> KeptFiles::sameVersion(const std::string& filePath, const FileVersion& version) {
    std::lock_guard lock(mutex_);
    const auto it = byFile_.find(filePath);
    if (it == byFile_.end()) return nullptr;
    std::shared_ptr<const KeptFile> file = it->second.lock();
    return file && file->version == version ? file : nullptr;
}

std::shared_ptr<const KeptFile> KeptFiles::keep(std::string_view requestPath, std::string absentPath,
                                                std::shared_ptr<const KeptFile> file) {
    std::lock_guard lock(mutex_);
    byFile_[file->filePath] = file;
    const auto [it, inserted] = routes_.try_emplace(std::string(requestPath));
    it->second.file = std::move(file);
    it->second.absentPath =
        absentPath.empty() ? nullptr : std::make_shared<const std::string>(std::move(absentPath));
    if (inserted) {
        recency_.push_front(it->first);
        it->second.recent = recency_.begin();
    } else {
        recency_.splice(recency_.begin(), recency_, it->second.recent);
    }
    std::shared_ptr<const KeptFile> kept = it->second.file;
    while (routes_.size() > capacity_) {
        const auto oldest = routes_.find(recency_.back());
        const std::string filePath = oldest->second.file->filePath;
        routes_.erase(oldest);
        recency_.pop_back();
        const auto byPath = byFile_.find(filePath);
        if (byPath != byFile_.end() && byPath->second.expired()) byFile_.erase(byPath);
    }
    if (byFile_.size() > 2 * capacity_) std::erase_if(byFile_, [](const auto& entry) { return entry.second.expired(); });
    return kept;
}

std::size_t KeptFiles::paths() const {
    std::lock_guard lock(mutex_);
    return routes_.size();
}

}  // namespace melvo
