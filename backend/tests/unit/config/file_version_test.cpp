#include "config/file_version.hpp"

#include <gtest/gtest.h>

#include <set>
#include <string>

namespace melvo {
namespace {

TEST(FileVersionTag, ChangesWithEveryByteAndThePath) {
    const std::string bytes = "{\n  \"username\": \"a\"\n}\n";
    const std::string tags[] = {
        fileVersionTag("/d/config.json", bytes),
        fileVersionTag("/d/config.json", "{\n  \"username\": \"b\"\n}\n"),
        fileVersionTag("/d/config.json", bytes + " "),
        fileVersionTag("/e/config.json", bytes),
        fileVersionTag("/d/config.json", std::string()),
        fileVersionTag("/d/config.json", std::nullopt),  // cannot be read
        fileVersionTag("", std::nullopt),                // no file
    };
    EXPECT_EQ(std::set<std::string>(std::begin(tags), std::end(tags)).size(), std::size(tags));
    EXPECT_EQ(fileVersionTag("/d/config.json", bytes), tags[0]);
    for (const std::string& t : tags) {
        // Strong tags: quoted, no weak prefix, nothing that needs escaping.
        EXPECT_TRUE(t.size() > 2 && t.front() == '"' && t.back() == '"') << t;
        EXPECT_EQ(t.find('"', 1), t.size() - 1) << t;
    }
}

TEST(IfMatchAllows, OnlyTheCurrentStrongTagOrAStarOverAFile) {
    const std::string now = fileVersionTag("/d/config.json", std::string("{}"));
    const std::string before = fileVersionTag("/d/config.json", std::string("{ }"));
    const std::string none = fileVersionTag("", std::nullopt);
    struct Case {
        const char* name;
        std::string header;
        std::string current;
        bool exists;
        bool allowed;
    };
    const Case cases[] = {
        {"the current tag", now, now, true, true},
        {"a stale tag", before, now, true, false},
        {"one of a list", before + ", " + now, now, true, true},
        {"list without it", before + "," + before, now, true, false},
        {"weak never matches", "W/" + now, now, true, false},
        {"star over a file", "*", now, true, true},
        {"star with spaces", " * ", now, true, true},
        {"star over no file", "*", none, false, false},
        {"no file, and the page saw none", none, none, false, true},
        {"no file, but the page saw one", now, none, false, false},
        {"unquoted", now.substr(1, now.size() - 2), now, true, false},
        {"unclosed", now.substr(0, now.size() - 1), now, true, false},
        {"garbage", "x", now, true, false},
    };
    for (const Case& c : cases) EXPECT_EQ(ifMatchAllows(c.header, c.current, c.exists), c.allowed) << c.name;
}

}  // namespace
}  // namespace melvo
