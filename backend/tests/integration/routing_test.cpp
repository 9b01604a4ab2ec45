// Routing by exact decoded path and exact method, against the real binary.
#include <gtest/gtest.h>

#include "support/http_client.hpp"
#include "support/service.hpp"

namespace melvo::testing {
namespace {

constexpr std::string_view notAllowed = R"({"error":"请求方法不允许"})";
constexpr std::string_view unknownApi = R"({"error":"接口不存在"})";

enum class Outcome { handled, notAllowed, unknownApi };

class Routing : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        dir_ = new TempDir();
        dir_->write("static/index.html", "<p>index</p>");
        dir_->write("static/config.json", "{\"from\":\"static\"}");
        svc_ = new Service({{"STATIC_DIR", (dir_->path() / "static").string()}});
        ASSERT_TRUE(svc_->started());
    }
    static void TearDownTestSuite() {
        delete svc_;
        delete dir_;
    }
    static int port() { return svc_->port(); }

    static void expectOutcome(std::string_view method, std::string_view target, Outcome want) {
        auto r = request(port(), method, target);
        SCOPED_TRACE(std::string(method) + " " + std::string(target));
        ASSERT_NE(r.status, 0);
        switch (want) {
            case Outcome::notAllowed:
                EXPECT_EQ(r.status, 405);
                if (method != "HEAD") {
                    EXPECT_EQ(r.body, notAllowed);
                }
                EXPECT_FALSE(r.has("Allow"));
                EXPECT_EQ(r.header("Content-Type"), "application/json; charset=utf-8");
                EXPECT_EQ(r.header("Cache-Control"), "no-store");
                EXPECT_EQ(r.header("X-Content-Type-Options"), "nosniff");
                break;
            case Outcome::unknownApi:
                EXPECT_EQ(r.status, 404);
                if (method != "HEAD") {
                    EXPECT_EQ(r.body, unknownApi);
                }
                break;
            case Outcome::handled:
                EXPECT_NE(r.status, 405);
                EXPECT_NE(r.body, unknownApi);
                break;
        }
    }

    static TempDir* dir_;
    static Service* svc_;
};

TempDir* Routing::dir_ = nullptr;
Service* Routing::svc_ = nullptr;

TEST_F(Routing, EveryRowAndMethod) {
    using O = Outcome;
    const O H = O::handled, N = O::notAllowed;
    struct Row {
        std::string path;
        O get, head, put, post, del, lower;
    };
    const Row rows[] = {
        {"/api/health", H, H, N, N, N, N},
        {"/config.json", H, H, N, N, N, N},
        {"/api/config", H, H, H, H, N, N},
        {"/server-config", H, H, N, N, N, N},
        {"/server-config/", H, H, N, N, N, N},
        {"/api/settings", H, H, N, N, N, N},
        {"/api/settings/", H, H, N, N, N, N},
        {"/server-config/index.html", H, H, N, N, N, N},
        {"/api/settingsindex.html", H, H, N, N, N, N},
        {"/server-config/app.js", H, H, N, N, N, N},
        {"/server-config/state.js", H, H, N, N, N, N},
        {"/server-config/settings.html", H, H, N, N, N, N},
        {"/api/ai/recommendations", N, N, N, H, N, N},
        {"/api/ai/artists", N, N, N, H, N, N},
        {"/api/ai/activity", H, H, N, N, N, N},
        {"/api/config/test-ai", N, N, N, H, N, N},
        {"/api/config/test-navidrome", N, N, N, H, N, N},
        {"/api/unknown", O::unknownApi, O::unknownApi, O::unknownApi, O::unknownApi, O::unknownApi, O::unknownApi},
        {"/api/settings/app.js", O::unknownApi, O::unknownApi, O::unknownApi, O::unknownApi, O::unknownApi,
         O::unknownApi},
        {"/api/./health", O::unknownApi, O::unknownApi, O::unknownApi, O::unknownApi, O::unknownApi, O::unknownApi},
        {"/library/album/42", H, H, N, N, N, N},
        {"/api", H, H, N, N, N, N},
        {"//api/health", H, H, N, N, N, N},
        {"/index.html", H, H, N, N, N, N},
    };
    for (const auto& row : rows) {
        expectOutcome("GET", row.path, row.get);
        expectOutcome("HEAD", row.path, row.head);
        expectOutcome("PUT", row.path, row.put);
        expectOutcome("POST", row.path, row.post);
        expectOutcome("DELETE", row.path, row.del);
        expectOutcome("get", row.path, row.lower);
    }
    expectOutcome("OPTIONS", "/api/ai/artists", O::notAllowed);
}

// Under /server-config/ a name is one of the page's built-in files, or
// nothing: never the front-end's fallback page.
TEST_F(Routing, SettingsFilesByNameAndUnknownNamesNotFound) {
    constexpr std::string_view noSuchFile = R"({"error":"设置页面没有这个文件"})";
    for (const char* target : {"/server-config/app.js", "/server-config/state.js", "/server-config/rules.js"}) {
        auto r = get(port(), target);
        EXPECT_EQ(r.status, 200) << target;
        EXPECT_EQ(r.header("Content-Type"), "text/javascript; charset=utf-8") << target;
        EXPECT_EQ(r.header("Cache-Control"), "no-store") << target;
        EXPECT_EQ(r.header("X-Content-Type-Options"), "nosniff") << target;
    }
    EXPECT_EQ(get(port(), "/server-config/settings.html").header("Content-Type"), "text/html; charset=utf-8");
    for (const char* target : {"/server-config/nothing.js", "/server-config/app.js.map", "/server-config/x/app.js",
                               "/server-config/%2e%2e/index.html", "/server-config/settings.js", "/server-config//app.js"}) {
        auto r = get(port(), target);
        EXPECT_EQ(r.status, 404) << target;
        EXPECT_EQ(r.body, noSuchFile) << target;
        EXPECT_EQ(r.header("Content-Type"), "application/json; charset=utf-8") << target;
    }
}

TEST_F(Routing, PathsAreTestedDecodedWithoutQuery) {
    auto health = get(port(), "/api/health");
    EXPECT_EQ(get(port(), "/api%2Fhealth").body, health.body);
    EXPECT_EQ(get(port(), "/api/health?verbose=1").body, health.body);
    EXPECT_EQ(get(port(), "/api/%zz").status, 400);
}

TEST_F(Routing, ConfigJsonIsAlwaysTheServiceOwn) {
    auto r = get(port(), "/config.json");
    EXPECT_EQ(r.body.find("static"), std::string::npos);
    EXPECT_EQ(r.header("Cache-Control"), "no-store");
}

TEST_F(Routing, HeadGivesTheHeadersOfGetWithoutBody) {
    auto g = get(port(), "/api/health");
    auto h = request(port(), "HEAD", "/api/health");
    EXPECT_EQ(h.status, g.status);
    EXPECT_EQ(h.header("Content-Length"), g.header("Content-Length"));
    EXPECT_EQ(h.header("Content-Type"), g.header("Content-Type"));
    EXPECT_EQ(h.body, "");
}

TEST_F(Routing, CrossSiteWritesAreRefused) {
    constexpr std::string_view refused = R"({"error":"跨站请求被拒绝。"})";
    const std::string host = "127.0.0.1:" + std::to_string(port());
    struct Case {
        HeaderList headers;
        bool refuse;
    };
    const Case cases[] = {
        {{}, false},
        {{{"Sec-Fetch-Site", "same-origin"}}, false},
        {{{"Sec-Fetch-Site", "none"}}, false},
        {{{"Sec-Fetch-Site", "cross-site"}}, true},
        {{{"Sec-Fetch-Site", "same-site"}}, true},
        {{{"Origin", "http://" + host}}, false},
        {{{"Origin", "http://evil.example"}}, true},
        {{{"Origin", "null"}}, true},
        {{{"Sec-Fetch-Site", "same-origin"}, {"Origin", "http://evil.example"}}, false},
    };
    for (const auto& path : {"/api/config", "/api/ai/recommendations", "/api/ai/artists"}) {
        for (const auto& c : cases) {
            auto r = request(port(), "POST", path, c.headers, std::string("{}"));
            SCOPED_TRACE(std::string(path) + " " + (c.headers.empty() ? "" : c.headers[0].second));
            if (c.refuse) {
                EXPECT_EQ(r.status, 403);
                EXPECT_EQ(r.body, refused);
            } else {
                EXPECT_NE(r.status, 403);
            }
        }
    }
    // Reads are never refused.
    EXPECT_EQ(request(port(), "GET", "/api/health", {{"Sec-Fetch-Site", "cross-site"}}).status, 200);
}

}  // namespace
}  // namespace melvo::testing
