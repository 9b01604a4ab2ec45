#pragma once
// Where config.json lives and how it is looked after. The store keeps only its
// path settings; every operation asks the file system afresh, so a file
// created, edited, moved or deleted by hand counts from the next call on.
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "config/config_file.hpp"
#include "config/config_places.hpp"
#include "config/effective_settings.hpp"
#include "config/file_problem.hpp"
#include "config/next_config.hpp"
#include "core/env.hpp"
#include "core/result.hpp"

namespace melvo {

inline constexpr std::string_view guideFileName = "使用说明.txt";
inline constexpr std::string_view writeProbeName = ".melvo-write-test";

struct SavedConfig {
    std::string path;  // the file written
    // The unusable file that the save replaced, and the path it was kept
    // under (copied when it could be read, renamed when it could not).
    std::optional<FileProblem> replaced;
    std::string keptAside;
    AiSettings ai;        // the AI settings the written file gives
    std::string version;  // fileVersionTag of the written file
};

struct SaveError {
    enum class Kind {
        refused,          // nextConfig said no; text is its reason, for the reply
        keepAsideFailed,  // the unusable file could not be kept aside, so nothing was written
        writeFailed,      // writing the new file failed
        keptChanging,     // the file changed under every attempt, so nothing was written
        stale,            // the file is not the version the save was made against; nothing was written
    };
    Kind kind = Kind::writeFailed;
    std::string text;
    const std::string& message() const { return text; }
};

class ConfigStore {
public:
    // Paths are used as given (pinned, fallback and compat never cleaned).
    ConfigStore(std::string pinned, std::string docsRoot, std::string fallback, std::vector<std::string> compat);

    const std::string& docsRoot() const { return places_.docsRoot; }
    // The first candidate that exists and is not a folder, or the folder
    // where a write would go (a problem of the file); empty when none.
    std::string find() const;
    // Where a write for this user goes now (never empty), and whether a new
    // file can be created there; creates that folder as a side effect.
    struct WriteTarget {
        std::string path;
        bool writable = false;
    };
    WriteTarget writeTarget(std::string_view uid) const;
    // Finds, moves or creates the file, and writes the guide beside it once
    // when it lies in the documents folder; failures only logged.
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
        FileConfig lenient;   // with a problem: what a lenient reading found (lenient_config.hpp)
        std::string version;  // fileVersionTag of what was read
    };
    Loaded load() const;
    // Reads the file in force, decides with nextConfig and writes the result
    // where a write for this user goes, as one step with respect to every
    // other writer in the process, so that a save never overwrites another
    // one it did not see. Just before the rename it checks that the file is
    // still the one it read (device, inode, size, modification time); when a
    // hand edit has landed meanwhile it reads and decides again. A file there
    // that cannot be read or parsed is first kept aside (see keptAsideName)
    // and the kept path logged; when that fails nothing is written. A file
    // that cannot be parsed lends nextConfig what a lenient reading finds in
    // it as the stored configuration, so that its key is not lost.
    // With ifMatch (an If-Match header value), every attempt first checks it
    // against the file it has just read (file_version.hpp) and writes
    // nothing when it does not match.
    Result<SavedConfig, SaveError> save(std::string_view uid, const ConfigEdit& edit, const EnvLookup& env,
                                        std::optional<std::string_view> ifMatch = std::nullopt) const;

private:
    // One look at the disk: the documents folder listed once, the candidates
    // tried in order.
    struct Placement {
        std::vector<std::string> candidates;
        std::string found;   // the first candidate that exists; empty when none
        std::string target;  // where a write for the user goes
    };
    Placement place(std::string_view uid) const;
    void writeGuide(std::string_view folder) const;

    ConfigPlaces places_;
};

// Reads CONFIG_PATH, DOCUMENTS_DIR and FALLBACK_CONFIG_PATH once.
std::shared_ptr<ConfigStore> newConfigStore();

}  // namespace melvo
