/*
 * Checks the pure path rules for the configuration file: which places are searched and in what
 * order, where a new file goes, and whether a path lies in the documents folder. No disk is
 * touched, since each folder listing is handed in as a DocsListing value. The listing yields the
 * user folders, these feed the candidate paths and the target for a user, and writeTarget weighs
 * that target against a pinned path and a file already found.
 */
#include "config/config_places.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace melvo {
namespace {

// The store's paths under /r: docs/ is the documents folder,
// var/app/config.json the fallback, compat/config.json the one older place.
ConfigPlaces placesWith(std::string pinned = "", std::string docsRoot = "/r/docs") {
    return ConfigPlaces{std::move(pinned), std::move(docsRoot), "/r/var/app/config.json", {"/r/compat/config.json"}};
}

// A documents folder with users, clutter and a link to a user's folder (a
// listing reports a link as no folder).
const DocsListing usersAndClutter{true,
                                  {{"bob", true},
                                   {"alice", true},
                                   {".cache", true},
                                   {"Zed", true},
                                   {"notes.txt", false},
                                   {"link", false}}};

TEST(ConfigPlaces, UserFoldersAndCandidates) {
    // The pinned path also names the documents folder's file: listed once.
    const ConfigPlaces places = placesWith("/r/docs/config.json");
    // The dot folder, the plain file and the link drop out. The rest is sorted by byte value, so
    // the capital in Zed puts it before alice.
    EXPECT_EQ(userFolders(places, usersAndClutter),
              (std::vector<std::string>{"/r/docs/Zed", "/r/docs/alice", "/r/docs/bob"}));
    // The order is the search order, with the fallback last.
    EXPECT_EQ(candidatePaths(places, usersAndClutter),
              (std::vector<std::string>{"/r/docs/config.json", "/r/docs/Zed/config.json", "/r/docs/alice/config.json",
                                        "/r/docs/bob/config.json", "/r/compat/config.json",
                                        "/r/var/app/config.json"}));
    EXPECT_EQ(docTarget(places, usersAndClutter, "bob"), "/r/docs/bob/config.json");
    // An empty uid names no folder, so the first sorted one, Zed, is taken.
    EXPECT_EQ(docTarget(places, usersAndClutter, ""), "/r/docs/Zed/config.json");
}

TEST(ConfigPlaces, DocTargetWithoutUserFolders) {
    const DocsListing missing{false, {}};
    EXPECT_EQ(docTarget(placesWith(), missing, "bob"), "");
    // An empty docTarget means there is no documents folder to write to, which leaves the
    // fallback.
    EXPECT_EQ(writeTarget(placesWith(), missing, "", "bob"), "/r/var/app/config.json");
    const DocsListing empty{true, {}};
    EXPECT_EQ(docTarget(placesWith(), empty, "bob"), "/r/docs/config.json");
    // Folder paths configured with extra separators are joined cleanly.
    EXPECT_EQ(docTarget(placesWith("", "/r/docs//./"), empty, ""), "/r/docs/config.json");
}

TEST(ConfigPlaces, WriteTarget) {
    struct Case {
        const char* name;
        std::string pinned;
        std::string found;
        std::string uid;
        std::string target;
    };
    // The inputs are weighed in this order: pinned path, then a file found outside the fallback,
    // then the user's folder.
    const Case cases[] = {
        {"pinned wins over a file found", "/p/config.json", "/r/docs/alice/config.json", "bob", "/p/config.json"},
        {"the file found stays where it is", "", "/r/compat/config.json", "bob", "/r/compat/config.json"},
        {"a file at the fallback moves to the user's folder", "", "/r/var/app/config.json", "bob",
         "/r/docs/bob/config.json"},
        {"no file: the user's folder", "", "", "bob", "/r/docs/bob/config.json"},
        {"no file, unknown user: the first folder", "", "", "carol", "/r/docs/Zed/config.json"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(writeTarget(placesWith(c.pinned), usersAndClutter, c.found, c.uid), c.target) << c.name;
}

TEST(ConfigPlaces, UnderDocsRoot) {
    const std::string docs = "/r/docs";
    EXPECT_TRUE(underDocsRoot(docs, docs));
    EXPECT_TRUE(underDocsRoot(docs, docs + "/"));
    EXPECT_TRUE(underDocsRoot(docs, docs + "/a/b"));
    // Dots are resolved before comparing: docs/a/../b stays inside, while docs/../docs2 leaves.
    EXPECT_TRUE(underDocsRoot(docs, docs + "/a/../b"));
    EXPECT_FALSE(underDocsRoot(docs, docs + "/.."));
    EXPECT_FALSE(underDocsRoot(docs, docs + "/../docs2"));
    // Whole path components count: /r/docs2 merely shares its first letters with /r/docs.
    EXPECT_FALSE(underDocsRoot(docs, docs + "2"));
    EXPECT_FALSE(underDocsRoot(docs, "relative/docs"));
    // An empty root contains nothing.
    EXPECT_FALSE(underDocsRoot("", docs));
}

}  // namespace
}  // namespace melvo
