#pragma once
// Where config.json lives and how it is looked after. The store keeps only its
// four path settings; every operation asks the file system afresh, so a file
// created, edited, moved or deleted by hand counts from the next call on.
#include <ctime>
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

// Why the file that find() gives cannot be used. No text here ever holds
// the file's content.
struct FileProblem {
    enum class Kind { unreadable, unparsable };
    Kind kind = Kind::unreadable;
    std::string path;    // the file found
    std::string detail;  // the OS error or the JSON reader's error, for logs
    int osCode = 0;      // unreadable: the errno value
};

// The reason for the settings page, in Chinese, saying that a save keeps the
// file aside first.
std::string describeFileProblem(const FileProblem& p);

// Where a file that cannot be used is kept before a save replaces it, beside
// itself: "<fileName>.broken-YYYYMMDD-HHMMSS" for attempt 1, then "-2", "-3"
// ... appended for the later attempts when a name is taken.
std::string keptAsideName(std::string_view fileName, const std::tm& when, int attempt);

struct SavedConfig {
    std::string path;  // the file written
    // The unusable file that the save replaced, and the path it was kept
    // under (copied when it could be read, renamed when it could not).
    std::optional<FileProblem> replaced;
    std::string keptAside;
};

// What the settings page is told after a save that kept a file aside; empty
// when none was: "原配置文件无法解析，已另存为 <name>" (or 无法读取).
std::string keptAsideNotice(const SavedConfig& saved);

struct SaveError {
    enum class Kind {
        refused,          // the change said no; text is its reason, for the reply
        keepAsideFailed,  // the unusable file could not be kept aside, so nothing was written
        writeFailed,      // writing the new file failed
    };
    Kind kind = Kind::writeFailed;
    std::string text;
    const std::string& message() const { return text; }
};

// Builds the configuration to write from the one stored (the empty one when
// there is none or it cannot be used); an error refuses the save.
using ConfigChange = std::function<Result<FileConfig>(const FileConfig& stored)>;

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
    // The configuration on disk (the empty one when there is no file or it
    // cannot be used), the file found (empty when none) and, when that file
    // cannot be used, why; a problem is logged.
    struct Loaded {
        FileConfig config;
        std::string path;
        std::optional<FileProblem> problem;
    };
    Loaded load() const;
    // Writes cfg where target(uid) points. A file there that cannot be read
    // or parsed is first kept aside (see keptAsideName) and the kept path
    // logged; when that fails nothing is written.
    Result<SavedConfig, SaveError> save(const FileConfig& cfg, std::string_view uid) const;
    // read, change and save as one step with respect to every other writer
    // in the process, so a change based on the stored file never overwrites a
    // save that happened in between.
    Result<SavedConfig, SaveError> update(std::string_view uid, const ConfigChange& change) const;

private:
    // Holding the write lock.
    Result<SavedConfig, SaveError> writeLocked(std::string_view uid, const ConfigChange& change,
                                               bool changeReadsStored) const;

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
