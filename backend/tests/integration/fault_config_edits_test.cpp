// Hand edits of config.json landing while saves stream in: a save that read
// the file before an edit must not replace the edit with what it decided
// from the older file.
#include <gtest/gtest.h>
#include <stdio.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "core/json_reader.hpp"
#include "support/config_fixture.hpp"
#include "support/http_client.hpp"
#include "support/service.hpp"

namespace melvo::testing {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Edit n sets a key of its own; its length differs from the edits around it,
// so no two consecutive edits leave files of the same size.
std::string editContent(int n) {
    return R"({"serverUrl": "http://hand-edit", "aiRecommendation": {"apiKey": "edit-)" + std::to_string(n) + "-" +
           std::string(static_cast<std::size_t>(n % 37), 'k') + R"("}})" + "\n";
}

std::string keyIn(const std::string& file) {
    auto doc = json::parseDocument(file);
    if (!doc.ok()) return "<unreadable>";
    const json::Value* ai = doc->find("aiRecommendation");
    const json::Value* key = ai && ai->isObject() ? ai->find("apiKey") : nullptr;
    return key ? key->text() : "<none>";
}

// As an editor saves: the whole new text under a temporary name, then renamed
// over the file.
void editByHand(const fs::path& file, const std::string& content) {
    const fs::path tmp = file.parent_path() / ".edit.swp";
    std::ofstream(tmp, std::ios::binary | std::ios::trunc) << content;
    fs::rename(tmp, file);
}

TEST(FaultConfigEdits, NoHandEditIsLostToAConcurrentSave) {
    TempDir home;
    const fs::path docs = home.path() / "docs";
    const fs::path file = docs / "config.json";
    fs::create_directories(docs);
    editByHand(file, editContent(0));
    Service svc({{"DOCUMENTS_DIR", docs.string()}});
    ASSERT_TRUE(svc.started()) << svc.log();

    // Saves keep the stored key (an empty key field, no address anywhere),
    // so every save after an edit must carry that edit's key on.
    constexpr int minSaves = 240;
    std::atomic<int> saves{0};
    std::atomic<int> failedSaves{0};
    std::atomic<bool> editing{true};
    std::vector<std::thread> savers;
    for (int w = 0; w < 4; ++w) {
        savers.emplace_back([&, w] {
            for (int i = 0; editing || saves < minSaves; ++i) {
                const std::string body = R"({"serverUrl": "http://saver-)" + std::to_string(w) + "-" +
                                         std::to_string(i) + R"(:4533", "aiRecommendation": {"enabled": true}})";
                // Spread over platform users, each within the allowance of saves.
                const std::string user = "saver-" + std::to_string(w) + "-" + std::to_string(i % 16);
                const HttpReply r = request(svc.port(), "PUT", "/api/config",
                                            {{"Content-Type", "application/json"}, {"X-HC-User-ID", user}}, body, 10s);
                if (r.status == 200) {
                    ++saves;
                } else {
                    ++failedSaves;
                }
            }
        });
    }

    // The editor checks, before each edit, that its previous one is still in
    // force; the saves in between kept it or lost it.
    std::mt19937 rng(4242);
    int edits = 0;
    std::vector<int> lost;
    while (saves < 10) std::this_thread::sleep_for(1ms);
    for (int n = 1; saves < minSaves || n <= 40; ++n) {
        editByHand(file, editContent(n));
        ++edits;
        // A few milliseconds apart: about one edit per save or two, as saves
        // flush to disk one after another.
        std::this_thread::sleep_for(std::chrono::microseconds(3000 + rng() % 12000));
        const std::string key = keyIn(slurp(file));
        if (key != keyIn(editContent(n))) {
            lost.push_back(n);
            // Put it back, so that each later check is about its own edit.
            editByHand(file, editContent(n));
        }
    }
    editing = false;
    for (auto& t : savers) t.join();

    EXPECT_GE(saves.load(), minSaves);
    EXPECT_EQ(failedSaves.load(), 0);
    EXPECT_TRUE(lost.empty()) << lost.size() << " of " << edits << " hand edits were replaced by a save that read "
                              << "the file before them, the first: edit " << lost.front();
    // The race did happen: saves found the file changed under them and
    // decided again.
    const std::string redecided = "[melvo] 保存时 " + file.string() + " 被改动过，按改动后的内容重新保存\n";
    EXPECT_NE(svc.log().find(redecided), std::string::npos);
    // The file in the end holds the last edit's key with a save's fields.
    EXPECT_EQ(keyIn(slurp(file)), keyIn(editContent(edits)));
}

}  // namespace
}  // namespace melvo::testing
