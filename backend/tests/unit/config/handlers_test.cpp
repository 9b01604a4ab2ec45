#include "config/handlers.hpp"

#include <gtest/gtest.h>

#include "core/json_writer.hpp"

namespace melvo {
namespace {

TEST(HealthReport, SaysWhetherTheHttpClientCanSend) {
    CurrentSettings cur;
    cur.ai.enabled = true;
    cur.ai.provider = Provider::anthropic;
    cur.ai.apiUrl = "https://h/v1/messages";
    cur.ai.apiKey = "sk-secret";
    cur.ai.model = "m1";
    cur.path = "/docs/config.json";
    const std::string ai = R"({"ai":{"configured":true,"enabled":true,"model":"m1","provider":"anthropic"},)"
                           R"("configFile":"/docs/config.json",)";
    const std::pair<std::string_view, std::string> cases[] = {
        {"", ai + R"("httpClient":{"ok":true},"status":"ok"})"},
        {"HTTP 客户端无法启动", ai + R"("httpClient":{"message":"HTTP 客户端无法启动","ok":false},"status":"ok"})"},
    };
    for (const auto& [problem, want] : cases) {
        const auto body = json::encode(healthReport(cur, problem));
        ASSERT_TRUE(body.ok());
        EXPECT_EQ(*body, want);
    }
}

// A file that cannot be used switches things off; the report says why,
// while "status" keeps saying the service runs.
TEST(HealthReport, NamesAFileThatCannotBeUsed) {
    CurrentSettings cur;
    cur.path = "/docs/config.json";
    cur.problem = "配置文件第 3 行末尾多了一个逗号。播放器和 AI 现在用不到这些设置：自动登录和 AI 都已失效。";
    const auto body = json::encode(healthReport(cur, ""));
    ASSERT_TRUE(body.ok());
    EXPECT_NE(body->find(R"("configProblem":")" + cur.problem + "\""), std::string::npos) << *body;
    EXPECT_NE(body->find(R"("status":"ok")"), std::string::npos) << *body;
}

}  // namespace
}  // namespace melvo
