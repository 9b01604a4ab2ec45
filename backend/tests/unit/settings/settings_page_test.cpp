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

    auto r = serveSettingsAsset(assets, "settings.html", "text/html; charset=utf-8");

    EXPECT_EQ(r.status, 200);
    EXPECT_EQ(r.headers.get("Content-Type"), "text/html; charset=utf-8");
    EXPECT_EQ(r.headers.get("Cache-Control"), "no-store");
    EXPECT_EQ(r.headers.get("X-Content-Type-Options"), "nosniff");
    EXPECT_EQ(r.body, bytes);
}

TEST(ServeSettingsAsset, MissingFileIsTheJsonErrorNotAPage) {
    const EmbeddedAssets onlyScript{{"settings.js", "x"}};

    auto r = serveSettingsAsset(onlyScript, "settings.html", "text/html; charset=utf-8");

    EXPECT_EQ(r.status, 500);
    EXPECT_EQ(r.headers.get("Content-Type"), "application/json; charset=utf-8");
    EXPECT_EQ(r.headers.get("Cache-Control"), "no-store");
    EXPECT_EQ(r.body, R"({"error":"设置页面缺失"})");
}

TEST(ServeSettingsAsset, BuiltInTableHoldsThePageAndItsScript) {
    const auto& assets = builtInAssets();
    for (const char* name : {"settings.html", "settings.js"}) {
        auto r = serveSettingsAsset(assets, name, "text/plain");
        EXPECT_EQ(r.status, 200) << name;
        EXPECT_FALSE(r.body.empty()) << name;
    }
    auto page = serveSettingsAsset(assets, "settings.html", "text/html; charset=utf-8");
    EXPECT_NE(page.body.find(R"(src="/server-config/app.js")"), std::string::npos);
}

}  // namespace
}  // namespace melvo
