/*
 * Decides where config.json is looked for and written, from path settings and a listing alone. The
 * sorted result of userFolders orders the candidates and gives docTarget its first folder;
 * writeTarget turns to docTarget when neither a pinned path nor a file found outside the fallback
 * settles the matter.
 */
#include "config/config_places.hpp"

#include <algorithm>

#include "core/path.hpp"

namespace melvo {

const std::vector<std::string> compatConfigPaths = {
    "/lzcapp/media/RemoteFS/Melvo/config.json",
    "/lzcapp/media/RemoteFS/melvo/config.json",
    "/lzcapp/media/RemoteFS/config.json",
    "/lzcapp/run/mnt/home/Melvo/config.json",
    "/lzcapp/run/mnt/home/config.json",
};

std::vector<std::string> userFolders(const ConfigPlaces& places, const DocsListing& docs) {
    std::vector<std::string> dirs;
    if (places.docsRoot.empty()) return dirs;
    for (const DocsEntry& e : docs.entries) {
        if (!e.folder || e.name.empty() || e.name.front() == '.' || e.name == configFileName) continue;
        dirs.push_back(joinPath(places.docsRoot, e.name));
    }
    // The file system lists in no fixed order; sorting keeps the first folder, and with it the
    // write target, stable.
    std::sort(dirs.begin(), dirs.end());
    return dirs;
}

std::vector<std::string> candidatePaths(const ConfigPlaces& places, const DocsListing& docs) {
    std::vector<std::string> list;
    // Skips empty settings and repeats; the first occurrence keeps its rank, so a pinned path that
    // is also a compat path stays in front.
    auto add = [&list](std::string p) {
        if (p.empty() || std::find(list.begin(), list.end(), p) != list.end()) return;
        list.push_back(std::move(p));
    };
    add(places.pinned);
    for (const std::string& dir : userFolders(places, docs)) add(joinPath(dir, configFileName));
    if (!places.docsRoot.empty()) add(joinPath(places.docsRoot, configFileName));
    for (const std::string& p : places.compat) add(p);
    add(places.fallback);
    return list;
}

std::string docTarget(const ConfigPlaces& places, const DocsListing& docs, std::string_view uid) {
    const std::vector<std::string> dirs = userFolders(places, docs);
    if (!uid.empty()) {
        for (const std::string& dir : dirs) {
            if (basePath(dir) == uid) return joinPath(dir, configFileName);
        }
    }
    if (!dirs.empty()) return joinPath(dirs.front(), configFileName);
    if (docs.rootIsFolder && !places.docsRoot.empty()) return joinPath(places.docsRoot, configFileName);
    return {};
}

std::string writeTarget(const ConfigPlaces& places, const DocsListing& docs, std::string_view found,
                        std::string_view uid) {
    if (!places.pinned.empty()) return places.pinned;
    // A file found at the fallback does not hold later writes there: they move to the documents
    // folder once docTarget finds a place.
    if (!found.empty() && found != places.fallback) return std::string(found);
    std::string doc = docTarget(places, docs, uid);
    if (!doc.empty()) return doc;
    return places.fallback;
}

bool underDocsRoot(std::string_view docsRoot, std::string_view folder) {
    if (docsRoot.empty()) return false;
    // For the root "/d", "/d/a" gives "a" and is inside, while "/e" gives "../e" and is outside. A
    // folder named "..a" in the root still counts as inside.
    const std::optional<std::string> rel = relativePath(cleanPath(docsRoot), cleanPath(folder));
    if (!rel) return false;
    return !(*rel == ".." || rel->starts_with("../"));
}

}  // namespace melvo
