#pragma once
// The disk work that the store's load, save and upkeep share: the one lock
// of every writer, the capped read of the file, the documents folder's
// listing. Blocking; inside config/ only.
#include <cstddef>
#include <mutex>
#include <optional>
#include <string>

#include "config/config_file.hpp"
#include "config/config_places.hpp"
#include "config/file_problem.hpp"
#include "core/file_io.hpp"
#include "core/result.hpp"

namespace melvo {

// A configuration a person writes is a few hundred bytes. Reading is capped so
// that a huge or endless file (a link to a device, say) cannot exhaust memory
// on every request; beyond the cap the file counts as unreadable.
inline constexpr std::size_t maxConfigBytes = 16 * 1024 * 1024;

// Every write of config.json in the process (saves and the upkeep's move or
// creation) goes through this lock: writers share the temporary name, and the
// upkeep must not create a template over a file saved a moment earlier.
std::mutex& configWriteLock();

// A file as read from disk: its bytes when they could be read, what they
// give, and which file they came from, so that a save can tell whether the
// file is still the one it read.
struct FileOnDisk {
    std::optional<std::string> bytes;
    Result<FileConfig, FileProblem> config = FileConfig{};
    std::optional<FileIdentity> entry;    // of the name itself (a link's own), taken before reading
    std::optional<FileIdentity> content;  // of the file the name leads to, as read
};

// Reads and decodes the file at path, never reading anything but a regular
// file; a problem is logged here, so that every reader of the file reports
// it the same way.
FileOnDisk readConfigAt(const std::string& path);

// The entries directly inside docsRoot; no entries when it cannot be listed.
DocsListing listDocs(const std::string& docsRoot);

}  // namespace melvo
