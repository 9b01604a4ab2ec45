#pragma once
// Where config.json lives and how it is looked after. The store keeps only its
// four path settings; every operation asks the file system afresh, so a file
// created, edited, moved or deleted by hand counts from the next call on.
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "config/config_file.hpp"
#include "core/result.hpp"

namespace melvo {

// Older places a file may still lie in, read where no newer file exists.
extern const std::vector<std::string> compatConfigPaths;

inline constexpr std::string_view configFileName = "config.json";
inline constexpr std::string_view guideFileName = "使用说明.txt";
inline constexpr std::string_view writeProbeName = ".melvo-write-test";

class ConfigStore {
public:
    // Paths are used as given (override, fallback and compat never cleaned).
    ConfigStore(std::string override, std::string docsRoot, std::string fallback, std::vector<std::string> compat);

    const std::string& overridePath() const { return override_; }
    const std::string& docsRoot() const { return docsRoot_; }
    const std::string& fallback() const { return fallback_; }

    // Folders directly inside docsRoot (no links, no dot names), sorted.
    std::vector<std::string> userDirs() const;
    std::vector<std::string> candidates() const;
    // The first candidate that exists and is not a folder; empty when none.
    std::string find() const;
    std::string docTarget(std::string_view uid) const;
    // Where a write for this user goes; never empty.
    std::string target(std::string_view uid) const;
    // Creates the target's folder as a side effect.
    bool writable(std::string_view uid) const;
    bool underDocsRoot(std::string_view folder) const;
    // Writes the guide once into folder when it lies in the documents folder.
    void writeGuide(std::string_view folder) const;
    // Finds, moves or creates the file; failures only logged.
    void ensure(std::string_view uid) const;
    // Removes what a process killed during a save or a write probe left
    // beside the places the file may be; each removal is logged. For
    // start-up, before any save of this process.
    void removeLeftovers() const;
    // The configuration on disk, or the empty one.
    FileConfig load() const;
    // Gives the path written.
    Result<std::string> save(const FileConfig& cfg, std::string_view uid) const;
    // load, change and save as one step with respect to every other writer
    // in the process, so a change based on the stored file never overwrites a
    // save that happened in between.
    Result<std::string> update(std::string_view uid, const std::function<FileConfig(FileConfig)>& change) const;

private:
    Result<std::string> saveLocked(const FileConfig& cfg, std::string_view uid) const;

    std::string override_;
    std::string docsRoot_;
    std::string fallback_;
    std::vector<std::string> compat_;
};

// Reads CONFIG_PATH, DOCUMENTS_DIR and FALLBACK_CONFIG_PATH once.
std::shared_ptr<ConfigStore> newConfigStore();

// The platform user from the first X-HC-User-ID value (nullopt when absent):
// trimmed; empty for ".", "..", or anything holding "/" or "\".
std::string requestUID(std::optional<std::string_view> headerValue);

}  // namespace melvo
