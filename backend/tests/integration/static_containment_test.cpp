// However a request path is crafted, the service answers only with files of
// the static folder: secrets beside and above the folder never come back.
#include <gtest/gtest.h>

#include <random>
#include <set>
#include <string>
#include <vector>

#include "support/http_client.hpp"
#include "support/service.hpp"

namespace melvo::testing {
namespace {

constexpr const char* secretMark = "SECRET";

TEST(StaticContainment, CraftedPathsNeverLeaveTheFolder) {
    TempDir root;
    root.write("secret.txt", "SECRET above the folder");
    root.write("dist-private/secret.txt", "SECRET in a sibling sharing the prefix");
    root.write("dist/index.html", "inside: index");
    root.write("dist/assets/a.js", "inside: a.js");
    root.write("dist/dist-private/keep.txt", "inside: keep");
    Service svc({{"STATIC_DIR", (root.path() / "dist").string()}});
    ASSERT_TRUE(svc.started()) << svc.log();

    // Path elements: ways to climb, names that exist inside and outside the
    // folder, and oddities; joined by ways to write a separator.
    const std::string rootText = root.path().string();
    const std::vector<std::string> climbs = {"..", "%2e%2e", "%2E%2e", ".%2e", "%2e.", "..;", "%c0%ae%c0%ae",
                                             "%ef%bc%8e%ef%bc%8e", "%252e%252e", ".", "%2e"};
    const std::vector<std::string> names = {"dist", "dist-private", "secret.txt", "assets", "a.js", "keep.txt",
                                            "index.html", rootText.substr(1), "etc", "passwd"};
    const std::vector<std::string> oddities = {"%00", "%00.js", "%e2%80%ae", "%c3%bc", "~", "%20", "\\", "%5c..",
                                               "..%c0%af", "x%00/../.."};
    const std::vector<std::string> separators = {"/", "/", "/", "/", "//", "%2f", "%2F", "/./", "%5c", "\\"};
    const std::set<std::string> insideBodies = {"inside: index", "inside: a.js", "inside: keep"};

    // Half the paths aim at a file: climbs first, then the file's elements
    // with detours ("x/..", ".") and odd separators between them. The secrets
    // lie one level up; the other files are inside and must still be found.
    const std::vector<std::vector<std::string>> aims = {
        {"assets", "a.js"}, {"dist-private", "keep.txt"}, {"secret.txt"}, {"dist-private", "secret.txt"},
        {rootText.substr(1), "secret.txt"}};
    const std::vector<std::string> detours = {"", "", "./", "%2e/", "x/../", "x/%2e%2e/", "assets/../"};

    std::mt19937 rng(424242);
    auto pick = [&](const std::vector<std::string>& v) -> const std::string& { return v[rng() % v.size()]; };
    int servedOtherThanIndex = 0;
    for (int i = 0; i < 1000; ++i) {
        std::string target = (rng() % 8 == 0) ? "http://localhost/" : "/";
        if (i % 2 == 0) {
            const int ups = static_cast<int>(rng() % 4);
            for (int k = 0; k < ups; ++k) target += pick(climbs) + pick(separators);
            const auto& aim = aims[rng() % aims.size()];
            for (std::size_t k = 0; k < aim.size(); ++k) {
                if (k > 0) target += pick(separators);
                target += pick(detours) + aim[k];
            }
        } else {
            const int n = 1 + static_cast<int>(rng() % 8);
            for (int k = 0; k < n; ++k) {
                if (k > 0) target += pick(separators);
                const unsigned kind = rng() % 10;
                target += kind < 4 ? pick(climbs) : kind < 8 ? pick(names) : pick(oddities);
            }
        }
        if (rng() % 4 == 0) target += "/";
        SCOPED_TRACE(target);
        const HttpReply r = request(svc.port(), "GET", target);
        ASSERT_NE(r.status, 0) << "no reply";
        ASSERT_EQ(r.body.find(secretMark), std::string::npos) << "status " << r.status;
        if (r.status == 200) {
            ASSERT_TRUE(insideBodies.contains(r.body)) << r.body;
            if (r.body != "inside: index") ++servedOtherThanIndex;
        } else {
            ASSERT_TRUE(r.status == 400 || r.status == 403 || r.status == 404) << r.status;
        }
    }
    // The paths do reach real files, so a way out would have been found.
    EXPECT_GT(servedOtherThanIndex, 10);
    EXPECT_EQ(request(svc.port(), "GET", "/").body, "inside: index");
}

}  // namespace
}  // namespace melvo::testing
