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

// A file as read from disk: its bytes when they could be read, and what they
// give.
struct FileOnDisk {
    std::optional<std::string> bytes;
    Result<FileConfig, FileProblem> config;
};

// Reads and decodes the file at path; a problem is logged here, so that
// every reader of the file reports it the same way.
FileOnDisk readConfigAt(const std::string& path);

// The entries directly inside docsRoot; no entries when it cannot be listed.
DocsListing listDocs(const std::string& docsRoot);

}  // namespace melvo
