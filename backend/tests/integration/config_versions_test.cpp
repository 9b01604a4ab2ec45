// The version of config.json a page loaded (ETag) and saves made against it
// (If-Match), against the running service: an edit made by hand while the
// page was open is never overwritten unseen.
#include <gtest/gtest.h>

#include <fstream>

#include "support/config_fixture.hpp"

namespace melvo::testing {
namespace {

const std::string staleReply =
    R"({"error":"配置文件在你打开这个页面之后被改过（可能是手动编辑，或者另一个页面保存过），这次没有保存。"})";

std::string saveBody(const std::string& user) {
    return R"({"serverUrl": "http://nas:4533", "username": ")" + user + R"("})";
}

void overwrite(const fs::path& p, const std::string& content) {
    std::ofstream out(p, std::ios::binary | std::ios::trunc);
    out << content;
}

std::string etagOf(const HttpReply& r) {
    EXPECT_TRUE(r.has("ETag")) << r.status << r.body;
    return r.header("ETag");
}

TEST(ConfigVersions, TheTagChangesWithEverySaveAndEveryOutsideEdit) {
    ConfigService s;
    const fs::path config = s.docsDir() / "config.json";
    const std::string first = etagOf(s.get("/api/config"));
    EXPECT_EQ(first.front(), '"') << "a strong tag";
    EXPECT_EQ(etagOf(s.get("/api/config")), first) << "reading alone changes nothing";
    EXPECT_EQ(etagOf(request(s.port(), "HEAD", "/api/config")), first);

    const HttpReply saved = s.put(saveBody("a"));
    ASSERT_EQ(saved.status, 200) << saved.body;
    const std::string afterSave = etagOf(saved);
    EXPECT_NE(afterSave, first);
    EXPECT_EQ(etagOf(s.get("/api/config")), afterSave) << "the save's reply names the file as loaded next";

    // An edit by hand, even one of the same length, and one that only adds a space.
    std::string edited = slurp(config);
    edited.replace(edited.find("\"a\""), 3, "\"b\"");
    overwrite(config, edited);
    const std::string afterEdit = etagOf(s.get("/api/config"));
    EXPECT_NE(afterEdit, afterSave);
    overwrite(config, edited + " ");
    EXPECT_NE(etagOf(s.get("/api/config")), afterEdit);
    // And an unparsable file has a version too.
    overwrite(config, "{,}");
    const std::string broken = etagOf(s.get("/api/config"));
    overwrite(config, "{,,}");
    EXPECT_NE(etagOf(s.get("/api/config")), broken);
}

TEST(ConfigVersions, StaleIfMatchGets412AndNothingIsWritten) {
    ConfigService s;
    const fs::path config = s.docsDir() / "config.json";
    ASSERT_EQ(s.put(saveBody("page")).status, 200);
    const std::string loaded = etagOf(s.get("/api/config"));

    // The owner edits the file by hand while the page is open.
    std::string edited = slurp(config);
    edited.replace(edited.find("\"page\""), 6, "\"hand\"");
    overwrite(config, edited);

    for (std::string_view method : {"PUT", "POST"}) {
        for (const std::string& tag : {loaded, "W/" + etagOf(s.get("/api/config")), std::string("\"other\"")}) {
            const HttpReply r = s.put(saveBody("page2"), {{"If-Match", tag}}, method);
            EXPECT_EQ(r.status, 412) << method << tag;
            EXPECT_EQ(r.body, staleReply) << method << tag;
            EXPECT_EQ(slurp(config), edited) << method << tag;
        }
    }

    // The version now, or "*", saves; the reply names the new version.
    const std::string now = etagOf(s.get("/api/config"));
    const HttpReply r = s.put(saveBody("page2"), {{"If-Match", now}});
    ASSERT_EQ(r.status, 200) << r.body;
    EXPECT_EQ(slurp(config), savedBytes("http://nas:4533", "page2", "", false, "openai", "", "", ""));
    EXPECT_EQ(etagOf(r), etagOf(s.get("/api/config")));
    EXPECT_EQ(s.put(saveBody("page3"), {{"If-Match", now}}).status, 412) << "the old version is stale now";
    EXPECT_EQ(s.put(saveBody("page3"), {{"If-Match", "*"}}).status, 200);
}

TEST(ConfigVersions, WithoutIfMatchASaveBehavesAsBefore) {
    ConfigService s;
    const fs::path config = s.docsDir() / "config.json";
    ASSERT_EQ(s.put(saveBody("page")).status, 200);
    overwrite(config, savedBytes("http://nas:4533", "hand", "", false, "openai", "", "", ""));
    // Scripts and older pages send none (or an empty one): the last save wins.
    for (const HeaderList& headers : {HeaderList{}, HeaderList{{"If-Match", " "}}}) {
        const HttpReply r = s.put(saveBody("script"), headers);
        ASSERT_EQ(r.status, 200) << r.body;
        EXPECT_EQ(slurp(config), savedBytes("http://nas:4533", "script", "", false, "openai", "", "", ""));
        overwrite(config, "{}");
    }
}

}  // namespace
}  // namespace melvo::testing
