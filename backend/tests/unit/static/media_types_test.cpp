#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "static/cache_policy.hpp"
#include "static/media_types.hpp"

namespace melvo {
namespace {

TEST(FileExtension, FromTheLastDotOfTheLastElement) {
    EXPECT_EQ(fileExtension("/srv/dist/app.min.js"), ".js");
    EXPECT_EQ(fileExtension("/srv/dist/README"), "");
    EXPECT_EQ(fileExtension("/srv/v1.2/README"), "");  // a dot in a folder name does not count
    EXPECT_EQ(fileExtension("/srv/dist/.hidden"), ".hidden");
    EXPECT_EQ(fileExtension("/srv/dist/trailing."), ".");
}

TEST(ContentTypeFor, TableThenHostRegistryThenOctetStream) {
    struct Case {
        std::string path, want;
    };
    const std::vector<Case> cases = {
        {"/d/index.html", "text/html; charset=utf-8"},
        {"/d/a/app.css", "text/css; charset=utf-8"},
        {"/d/favicon.ico", "image/x-icon"},
        {"/d/assets/app-3f2a.js", "text/javascript; charset=utf-8"},
        {"/d/data.json", "application/json; charset=utf-8"},
        {"/d/app.js.map", "application/json; charset=utf-8"},
        {"/d/logo.png", "image/png"},
        {"/d/LOGO.PNG", "image/png"},
        {"/d/icon.svg", "image/svg+xml"},
        {"/d/manifest.webmanifest", "application/manifest+json"},
        {"/d/font.woff2", "font/woff2"},
        {"/d/Font.WOFF2", "font/woff2"},
        // Outside the table: the built-in list answers whatever the host has.
        {"/d/cover.jpg", "image/jpeg"},
        {"/d/cover.WEBP", "image/webp"},
        {"/d/song.mp3", "audio/mpeg"},
        {"/d/module.wasm", "application/wasm"},
        {"/d/robots.txt", "text/plain; charset=utf-8"},
        {"/d/blob.qqqzzz", "application/octet-stream"},
        {"/d/LICENSE", "application/octet-stream"},
        {"/d/trailing.", "application/octet-stream"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(contentTypeFor(c.path), c.want) << c.path;
    }
}

TEST(MimeTypesFile, AddsWhatTheListLacks) {
    MediaTypeTable table = builtinMediaTypes();
    addMimeTypes(table,
                 "# comment line\n"
                 "application/x-melvo-test\tmelvotest  MTX\r\n"
                 "text/x-melvo-notes mnotes # trailing comment\n"
                 "image/x-not-jpeg jpg\n"  // the built-in entry stays
                 "nonsense foo\n"
                 "application/x-no-ext\n"
                 "\n"
                 "   \t  \n");
    EXPECT_EQ(table.at(".melvotest"), "application/x-melvo-test");
    EXPECT_EQ(table.at(".mtx"), "application/x-melvo-test");
    EXPECT_EQ(table.at(".mnotes"), "text/x-melvo-notes; charset=utf-8");
    EXPECT_EQ(table.at(".jpg"), "image/jpeg");
    EXPECT_FALSE(table.contains(".foo"));
    EXPECT_FALSE(table.contains("."));
}

TEST(CacheControlFor, RulesInTheirOrder) {
    constexpr std::string_view noCache = "no-cache";
    constexpr std::string_view year = "public, max-age=31536000, immutable";
    constexpr std::string_view hour = "public, max-age=3600";
    struct Case {
        std::string requestPath, filePath;
        std::string_view want;
    };
    const std::vector<Case> cases = {
        {"/", "/d/index.html", noCache},
        {"/sw.js", "/d/sw.js", noCache},
        {"/registerSW.js", "/d/registerSW.js", noCache},
        {"/workbox-sw.js", "/d/workbox-sw.js", noCache},
        {"/manifest.webmanifest", "/d/manifest.webmanifest", noCache},
        {"/assets/sw.js", "/d/assets/sw.js", noCache},        // name rule before the prefix rule
        {"/SW.js", "/d/SW.js", hour},                         // names are case-sensitive
        {"/assets/page.html", "/d/assets/page.html", noCache},  // .html before the prefix rule
        {"/assets/PAGE.HTML", "/d/assets/PAGE.HTML", noCache},
        {"/docs", "/d/docs/index.html", noCache},             // the file path decides .html
        {"/assets/app-3f2a.js", "/d/assets/app-3f2a.js", year},
        {"/assets/img/a.png", "/d/assets/img/a.png", year},
        {"/ASSETS/x.js", "/d/ASSETS/x.js", hour},             // the prefix is case-sensitive
        {"/assets", "/d/assets/index.htm", hour},
        {"/favicon.ico", "/d/favicon.ico", hour},
        {"/index.html", "/d/index.html", noCache},             // the fallback
    };
    for (const auto& c : cases) {
        EXPECT_EQ(cacheControlFor(c.requestPath, c.filePath), c.want) << c.requestPath << " / " << c.filePath;
    }
}

}  // namespace
}  // namespace melvo
