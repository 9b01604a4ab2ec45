#include <gtest/gtest.h>

#include "app/router.hpp"

namespace melvo {
namespace {

TEST(SettingsPagePath, SuffixIsRemovedWithoutRegardToASlash) {
    const std::pair<std::string_view, bool> cases[] = {
        {"/server-config", true},           {"/server-config/", true},         {"/api/settings", true},
        {"/api/settings/", true},           {"/server-config/index.html", true}, {"/api/settings/index.html", true},
        {"/server-configindex.html", true}, {"/api/settingsindex.html", true}, {"/index.html", false},
        {"index.html", false},              {"/Server-Config", false},         {"/server-config/app.js", false},
        {"/server-config/index.htmlindex.html", false},
    };
    for (auto [path, want] : cases) EXPECT_EQ(isSettingsPagePath(path), want) << path;
}

}  // namespace
}  // namespace melvo
