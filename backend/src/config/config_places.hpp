#pragma once
// Where config.json may lie and where a write of it goes, decided from the
// store's path settings and one listing of the documents folder. Pure: the
// listing is passed in, so nothing here touches the disk.
#include <string>
#include <string_view>
#include <vector>

namespace melvo {

inline constexpr std::string_view configFileName = "config.json";

// Older places a file may still lie in, read where no newer file exists.
extern const std::vector<std::string> compatConfigPaths;

// The store's path settings, used as given (never cleaned).
struct ConfigPlaces {
    std::string pinned;  // CONFIG_PATH; empty when not set
    std::string docsRoot;
    std::string fallback;
    std::vector<std::string> compat;
};

// One entry directly inside the documents folder. `folder` is true for a
// real folder only, never for a link to one.
struct DocsEntry {
    std::string name;
    bool folder = false;
};

struct DocsListing {
    bool rootIsFolder = false;  // the documents folder exists (links followed)
    std::vector<DocsEntry> entries;
};

// The users' folders: folders directly inside the documents folder, without
// dot names and without one named config.json (that name is the file's
// place, whatever it holds), sorted.
std::vector<std::string> userFolders(const ConfigPlaces& places, const DocsListing& docs);

// Every place the file may lie, most wanted first, each once: the pinned
// path, each user folder's file, the documents folder's own, the older
// places, the fallback.
std::vector<std::string> candidatePaths(const ConfigPlaces& places, const DocsListing& docs);

// The documents folder's place for this user: the folder named uid (exact
// case), else the first user folder, else the documents folder itself when
// it exists; empty when there is none.
std::string docTarget(const ConfigPlaces& places, const DocsListing& docs, std::string_view uid);

// Where a write for this user goes, given the file found among the
// candidates (empty when none): the pinned path, else the file found unless
// it is the fallback, else docTarget, else the fallback. Never empty.
std::string writeTarget(const ConfigPlaces& places, const DocsListing& docs, std::string_view found,
                        std::string_view uid);

// True when folder lies in docsRoot or is it, lexically; false when docsRoot
// is empty.
bool underDocsRoot(std::string_view docsRoot, std::string_view folder);

}  // namespace melvo
