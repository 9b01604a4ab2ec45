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

TEST(SettingsSession, GuardsTheSettingsPagesFilesAndApiButNotWhatThePlayerNeeds) {
    const std::pair<std::string_view, bool> cases[] = {
        {"/server-config", true},
        {"/server-config/", true},
        {"/server-config/index.html", true},
        {"/server-configindex.html", true},
        {"/api/settings", true},
        {"/api/settings/index.html", true},
        {"/server-config/app.js", true},
        {"/server-config/modules/form.js", true},
        {"/api/config", true},
        {"/api/config/test-ai", true},
        {"/api/config/test-navidrome", true},
        {"/api/config/anything", true},
        {"/api/ai/activity", true},
        {"/config.json", false},
        {"/api/health", false},
        {"/api/ai/recommendations", false},
        {"/api/ai/artists", false},
        {"/", false},
        {"/index.html", false},
        {"/assets/app.js", false},
        {"/server-configs", false},
        {"/api/configs", false},
        {"/api/ai/activity/", false},
        {"/Server-Config", false},
    };
    for (auto [path, want] : cases) EXPECT_EQ(needsSettingsSession(path), want) << path;
}

}  // namespace
}  // namespace melvo
