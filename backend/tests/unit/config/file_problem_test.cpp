#include "config/file_problem.hpp"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <utility>

namespace melvo {
namespace {

TEST(DescribeFileProblem, NamesTheCauseInChinese) {
    using Kind = FileProblem::Kind;
    const std::pair<FileProblem, std::string> cases[] = {
        {{Kind::unreadable, "/p", "open /p: Permission denied", EACCES}, "配置文件无法读取：权限不足"},
        {{Kind::unreadable, "/p", "", EPERM}, "配置文件无法读取：权限不足"},
        {{Kind::unreadable, "/p", "", EFBIG}, "配置文件无法读取：文件太大"},
        {{Kind::unreadable, "/p", "", EIO}, "配置文件无法读取：读写出错"},
        {{Kind::unreadable, "/p", "", ENOENT}, "配置文件无法读取：它是一个链接，指向的位置不存在"},
        {{Kind::unreadable, "/p", "", ENXIO}, std::string("配置文件无法读取：读取出错（") + std::strerror(ENXIO) + "）"},
        {{Kind::unparsable, "/p", "字段 serverUrl：JSON 值的类型不对", 0}, "配置文件不是合法的 JSON（字段 serverUrl：JSON 值的类型不对）"},
        // A place the reading stopped at is named as an editor shows it.
        {{Kind::unparsable, "/p", "第 7 字节处 JSON 语法错误", 0, 3, 12}, "配置文件不是合法的 JSON（第 3 行第 12 列）"},
        // A comma with nothing after it is named as the comma it is.
        {{Kind::unparsable, "/p", "", 0, 10, 14, true, true}, "配置文件第 10 行末尾多了一个逗号"},
        {{Kind::unparsable, "/p", "", 0, 2, 9, true, false}, "配置文件第 2 行第 9 列多了一个逗号"},
    };
    for (const auto& [problem, start] : cases) {
        EXPECT_EQ(describeFileProblem(problem), start + "，保存时会先把原文件另存一份。");
        EXPECT_EQ(configProblemText(problem), start + "。播放器和 AI 现在用不到这些设置：自动登录和 AI 都已失效。");
    }
}

TEST(KeptAside, RankReadsBackWhatTheNameCarries) {
    using Rank = std::optional<std::pair<std::string, int>>;
    const std::pair<std::string_view, Rank> cases[] = {
        {"config.json.broken-20261216-074501", Rank{{"20261216-074501", 1}}},
        {"config.json.broken-20261216-074501-2", Rank{{"20261216-074501", 2}}},
        {"config.json.broken-20261216-074501-100", Rank{{"20261216-074501", 100}}},
        {"config.json", std::nullopt},
        {"config.json.broken-2026121-074501", std::nullopt},
        {"config.json.broken-20261216-074501.bak", std::nullopt},
        {"config.json.broken-20261216-074501-", std::nullopt},
        {"other.json.broken-20261216-074501", std::nullopt},
    };
    for (const auto& [name, rank] : cases) EXPECT_EQ(keptAsideRank("config.json", name), rank) << name;
    // Ten sorts after nine.
    EXPECT_LT(*keptAsideRank("config.json", "config.json.broken-20261216-074501-9"),
              *keptAsideRank("config.json", "config.json.broken-20261216-074501-10"));
}

TEST(KeptAside, NamesCarryTheTimeAndACounter) {
    std::tm when{};
    when.tm_year = 2026 - 1900;
    when.tm_mon = 11;
    when.tm_mday = 16;
    when.tm_hour = 7;
    when.tm_min = 45;
    when.tm_sec = 1;
    EXPECT_EQ(keptAsideName("config.json", when, 1), "config.json.broken-20261216-074501");
    EXPECT_EQ(keptAsideName("config.json", when, 2), "config.json.broken-20261216-074501-2");
    EXPECT_EQ(keptAsideName("my.json", when, 12), "my.json.broken-20261216-074501-12");

    std::optional<FileProblem> replaced;
    std::string keptAside;
    EXPECT_EQ(keptAsideNotice(replaced, keptAside), "");
    replaced = FileProblem{FileProblem::Kind::unparsable, "/d/config.json", "", 0};
    keptAside = "/d/config.json.broken-20261216-074501";
    EXPECT_EQ(keptAsideNotice(replaced, keptAside), "原配置文件无法解析，已另存为 config.json.broken-20261216-074501。");
    replaced->kind = FileProblem::Kind::unreadable;
    EXPECT_EQ(keptAsideNotice(replaced, keptAside), "原配置文件无法读取，已另存为 config.json.broken-20261216-074501。");
}

}  // namespace
}  // namespace melvo
