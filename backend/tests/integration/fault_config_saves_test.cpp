// Saves under stress: many at the same instant, and a service killed while
// saves are streaming in. The file on disk is always one whole configuration
// that some request sent, and a restarted service reads it.
#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <thread>
#include <vector>

#include "core/json_reader.hpp"
#include "support/config_fixture.hpp"
#include "support/disk_faults.hpp"
#include "support/fault_sockets.hpp"
#include "support/http_client.hpp"
#include "support/service.hpp"

namespace melvo::testing {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Save number n: its fields all carry n, and its length differs from every
// other save's, so a file mixed from two saves never reads as one of them.
std::string saveBody(int n) {
    const std::string id = std::to_string(n);
    return R"({"serverUrl":"http://nas-)" + id + R"(:4533","username":"user-)" + id + std::string(n % 97, 'u') +
           R"(","password":"pw-)" + id + R"(","aiRecommendation":{"enabled":true,"apiKey":"key-)" + id + R"("}})";
}

std::string textAt(const json::Value& v, std::string_view section, std::string_view key) {
    const json::Value* at = &v;
    if (!section.empty() && !(at = at->find(section))) return {};
    const json::Value* field = at->find(key);
    return field ? field->text() : std::string();
}

// The save whose configuration the file holds, or -1 when the file is not
// exactly one of them (unreadable, mixed, or a stranger's).
int saveHeldBy(const std::string& file) {
    auto doc = json::parseDocument(file);
    if (!doc.ok()) return -1;
    const std::string url = textAt(*doc, "", "serverUrl");
    const std::string prefix = "http://nas-";
    if (!url.starts_with(prefix)) return -1;
    const int n = std::atoi(url.c_str() + prefix.size());
    const std::string id = std::to_string(n);
    if (url != prefix + id + ":4533" || textAt(*doc, "", "username") != "user-" + id + std::string(n % 97, 'u') ||
        textAt(*doc, "", "password") != "pw-" + id || textAt(*doc, "aiRecommendation", "apiKey") != "key-" + id)
        return -1;
    return n;
}

std::vector<std::string> strayTemporaries(const fs::path& folder) {
    std::vector<std::string> out;
    for (const auto& e : fs::directory_iterator(folder)) {
        const std::string name = e.path().filename().string();
        if (name.find(".tmp") != std::string::npos) out.push_back(name);
    }
    return out;
}

std::string putText(const std::string& body) {
    return "PUT /api/config HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: application/json\r\nContent-Length: " +
           std::to_string(body.size()) + "\r\n\r\n" + body;
}

TEST(FaultConfigSaves, TwoHundredSavesAtOnceLeaveOneWholeSentFile) {
    raiseFileLimit();
    TempDir home;
    const fs::path docs = home.path() / "docs";
    fs::create_directories(docs);
    Service svc({{"DOCUMENTS_DIR", docs.string()}});
    ASSERT_TRUE(svc.started()) << svc.log();

    // Every request arrives but its last byte; then the last bytes go out
    // together, so the saves really run at the same moment. They come from
    // 50 clients, each within its allowance of saves.
    constexpr int saves = 200;
    std::vector<int> fds;
    std::vector<std::string> requests;
    for (int i = 0; i < saves; ++i) {
        requests.push_back(putText(saveBody(i)));
        const int fd = connectFrom(svc.port(), loopbackSource(2 + i % 50));
        ASSERT_GE(fd, 0);
        ASSERT_TRUE(sendAll(fd, std::string_view(requests.back()).substr(0, requests.back().size() - 1)));
        fds.push_back(fd);
    }
    for (int i = 0; i < saves; ++i) ASSERT_TRUE(sendAll(fds[i], requests[i].substr(requests[i].size() - 1)));

    int ok = 0;
    int torn = 0;
    for (int fd : fds) {
        ReplyReader reader(fd);
        const Reply r = reader.next(false, 30s);
        ::close(fd);
        if (r.status != 200) continue;
        ++ok;
        // A reader while other saves still run sees some whole saved file,
        // never a torn or empty one.
        const HttpReply cfg = get(svc.port(), "/config.json");
        if (cfg.status != 200 || cfg.body.find(R"("serverUrl":"http://nas-)") == std::string::npos) ++torn;
    }
    EXPECT_EQ(ok, saves);
    EXPECT_EQ(torn, 0);
    const std::string file = slurp(docs / "config.json");
    const int held = saveHeldBy(file);
    ASSERT_GE(held, 0) << file;
    // Byte for byte the file that save wrote.
    const std::string id = std::to_string(held);
    EXPECT_EQ(file, savedBytes("http://nas-" + id + ":4533", "user-" + id + std::string(held % 97, 'u'), "pw-" + id,
                               true, "openai", "", "key-" + id, ""));
    EXPECT_EQ(strayTemporaries(docs), std::vector<std::string>{});
    // And the service reads it back as the configuration in force.
    const HttpReply cfg = get(svc.port(), "/config.json");
    EXPECT_NE(cfg.body.find("nas-" + id + ":4533"), std::string::npos) << cfg.body;
}

TEST(FaultConfigSaves, KilledWhileSavingRestartsWithAValidFile) {
    TempDir home;
    const fs::path docs = home.path() / "docs";
    fs::create_directories(docs);
    const std::map<std::string, std::string> env = {
        {"DOCUMENTS_DIR", docs.string()},
        {"FALLBACK_CONFIG_PATH", (home.path() / "var" / "config.json").string()},
    };
    std::mt19937 rng(20240611);
    std::atomic<int> nextSave{0};
    constexpr int rounds = 6;
    for (int round = 0; round < rounds; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        Service svc(env);
        ASSERT_TRUE(svc.started()) << svc.log();

        // What the file held before this round's saves began: a restart must
        // read it back exactly when the round saved nothing.
        if (round > 0) {
            const std::string file = slurp(docs / "config.json");
            const int held = saveHeldBy(file);
            ASSERT_GE(held, 0) << "after a kill the file is not one whole save: " << file;
            const HttpReply cfg = get(svc.port(), "/api/config");
            ASSERT_EQ(cfg.status, 200);
            EXPECT_NE(cfg.body.find("nas-" + std::to_string(held) + ":4533"), std::string::npos) << cfg.body;
        }

        // A stream of saves from a few writers, then a kill at a random moment.
        std::atomic<bool> stop{false};
        std::atomic<int> answered{0};
        std::vector<std::thread> writers;
        for (int w = 0; w < 4; ++w) {
            writers.emplace_back([&] {
                while (!stop) {
                    if (request(svc.port(), "PUT", "/api/config", {{"Content-Type", "application/json"}},
                                saveBody(nextSave++), 2s)
                            .status == 200)
                        ++answered;
                }
            });
        }
        // Four writers in a loop always have saves in flight when the kill comes.
        const auto deadline = Clock::now() + 10s;
        while (answered < 5 && Clock::now() < deadline) std::this_thread::sleep_for(5ms);
        std::this_thread::sleep_for(std::chrono::milliseconds(rng() % 300));
        svc.kill();
        stop = true;
        for (auto& t : writers) t.join();
        ASSERT_GE(answered, 5) << "saves did not get through before the kill";

        const std::string file = slurp(docs / "config.json");
        EXPECT_GE(saveHeldBy(file), 0) << "the kill left a file that is not one whole save: " << file;
    }

    // A save after the restart leaves nothing of the killed writes behind.
    Service svc(env);
    ASSERT_TRUE(svc.started()) << svc.log();
    EXPECT_EQ(request(svc.port(), "PUT", "/api/config", {{"Content-Type", "application/json"}}, saveBody(100000)).status,
              200);
    EXPECT_EQ(saveHeldBy(slurp(docs / "config.json")), 100000);
    EXPECT_EQ(strayTemporaries(docs), std::vector<std::string>{});
}

// Saves flushed to a slow disk, queued from many clients: the reads of the
// settings are answered while most of the saves still wait for their turn.
TEST(ConfigSaves, ReadsOfTheSettingsDoNotWaitBehindSlowFlushes) {
    constexpr int savers = 8;
    ConfigService s(slowFlushEnv(300ms));
    ASSERT_TRUE(diskFaultsLoaded(s.svc().pid())) << s.log();
    std::atomic<int> saved{0};
    std::vector<std::thread> threads;
    for (int i = 0; i < savers; ++i) {
        threads.emplace_back([&, i] {
            if (s.put(saveBody(i), {{"X-HC-User-ID", "saver-" + std::to_string(i)}}).status == 200) ++saved;
        });
    }
    // Every save has been sent and the first is flushing.
    const auto deadline = Clock::now() + 10s;
    while (s.svc().log().find("配置已保存到") == std::string::npos && Clock::now() < deadline &&
           saved.load() < savers)
        std::this_thread::sleep_for(5ms);
    std::this_thread::sleep_for(50ms);
    for (std::string_view path : {"/api/health", "/config.json", "/api/config"}) {
        EXPECT_EQ(s.get(path).status, 200) << path;
        EXPECT_LT(saved.load(), savers / 2) << path << " waited for the saves";
    }
    for (auto& t : threads) t.join();
    EXPECT_EQ(saved.load(), savers);
}

TEST(ConfigSaves, AClientSavingInALoopIsToldToWait) {
    ConfigService s;
    for (int i = 0; i < 30; ++i) ASSERT_EQ(s.put(saveBody(i)).status, 200) << "save " << i + 1;
    const HttpReply refused = s.put(saveBody(30));
    EXPECT_EQ(refused.status, 429);
    const int retryAfter = std::atoi(refused.header("Retry-After").c_str());
    EXPECT_GE(retryAfter, 1);
    EXPECT_LE(retryAfter, 60);
    EXPECT_EQ(field(refused, "error"), "请求过于频繁，请 " + std::to_string(retryAfter) + " 秒后再试。");
    EXPECT_EQ(saveHeldBy(slurp(s.docsDir() / "config.json")), 29);
    // Another user behind the same address, and every read, still get through.
    EXPECT_EQ(s.put(saveBody(31), {{"X-HC-User-ID", "other"}}).status, 200);
    EXPECT_EQ(s.get("/api/config").status, 200);
}

}  // namespace
}  // namespace melvo::testing
