#include "settings/settings_page.hpp"

#include <gtest/gtest.h>

#include <string>

namespace melvo {
namespace {

using namespace std::string_literals;

TEST(ServeSettingsAsset, SendsTheBytesUnchangedWithNoStoreAndNosniff) {
    // A NUL and bytes above 0x7f must survive: the body is not treated as a C string.
    const std::string bytes = "<p>设置</p>\0tail\xff"s;
    const EmbeddedAssets assets{{"settings.html", bytes}};

    auto r = serveSettingsAsset(assets, "settings.html");

    EXPECT_EQ(r.status, 200);
    EXPECT_EQ(r.headers.get("Content-Type"), "text/html; charset=utf-8");
    EXPECT_EQ(r.headers.get("Cache-Control"), "no-store");
    EXPECT_EQ(r.headers.get("X-Content-Type-Options"), "nosniff");
    EXPECT_EQ(r.body, bytes);
}

TEST(ServeSettingsAsset, ContentTypeFollowsTheName) {
    const struct {
        const char* name;
        const char* type;
    } cases[] = {
        {"settings.html", "text/html; charset=utf-8"}, {"app.js", "text/javascript; charset=utf-8"},
        {"look.css", "text/css; charset=utf-8"},       {"data.bin", "application/octet-stream"},
        {"js", "application/octet-stream"},
    };
    for (const auto& c : cases) {
        const EmbeddedAssets assets{{c.name, "x"}};
        auto r = serveSettingsAsset(assets, c.name);
        EXPECT_EQ(r.status, 200) << c.name;
        EXPECT_EQ(r.headers.get("Content-Type"), c.type) << c.name;
        EXPECT_EQ(r.headers.get("X-Content-Type-Options"), "nosniff") << c.name;
    }
}

TEST(ServeSettingsAsset, UnknownNameIsNotFoundAndAMissingPageIsABrokenBuild) {
    const EmbeddedAssets onlyScript{{"app.js", "x"}};

    for (const char* name : {"other.js", "", "app.js/", "../app.js", "APP.JS"}) {
        auto r = serveSettingsAsset(onlyScript, name);
        EXPECT_EQ(r.status, 404) << name;
        EXPECT_EQ(r.headers.get("Content-Type"), "application/json; charset=utf-8") << name;
        EXPECT_EQ(r.body, R"({"error":"设置页面没有这个文件"})") << name;
    }
    auto page = serveSettingsAsset(onlyScript, "settings.html");
    EXPECT_EQ(page.status, 500);
    EXPECT_EQ(page.headers.get("Cache-Control"), "no-store");
    EXPECT_EQ(page.body, R"({"error":"设置页面缺失"})");
}

// The page loads app.js, and every module it imports is built in beside it.
TEST(ServeSettingsAsset, BuiltInTableHoldsThePageAndEveryModuleItImports) {
    const auto& assets = builtInAssets();
    auto page = serveSettingsAsset(assets, settingsPageName);
    ASSERT_EQ(page.status, 200);
    EXPECT_NE(page.body.find(R"(<script type="module" src="/server-config/app.js">)"), std::string::npos);
    int modules = 0;
    for (const auto& [name, body] : assets) {
        if (!name.ends_with(".js")) continue;
        ++modules;
        const std::string_view text = body;
        for (std::size_t at = 0; (at = text.find("from './", at)) != std::string_view::npos;) {
            at += std::string_view("from './").size();
            const std::string imported(text.substr(at, text.find('\'', at) - at));
            EXPECT_TRUE(assets.contains(imported)) << name << " imports " << imported;
        }
    }
    EXPECT_TRUE(assets.contains("app.js"));
    EXPECT_GT(modules, 5);
}

}  // namespace
}  // namespace melvo
