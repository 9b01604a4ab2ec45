#pragma once
// What the owner is told about a config.json that cannot be used, and about
// the copy a save keeps of it. No text here ever holds the file's content.
#include <cstddef>
#include <ctime>
#include <optional>
#include <string>
#include <string_view>

namespace melvo {

// Why the file found cannot be used.
struct FileProblem {
    enum class Kind { unreadable, unparsable };
    Kind kind = Kind::unreadable;
    std::string path;    // the file found
    std::string detail;  // the OS error or the JSON reader's error, for logs
    int osCode = 0;      // unreadable: the errno value, or notRegularFile (core/file_io.hpp)
    // unparsable: where the reading stopped (1-based); 0 when it stopped at
    // no place (a value of the wrong type).
    std::size_t line = 0;
    std::size_t column = 0;
    // unparsable because of a comma with nothing after it: line and column
    // are then the comma's, and commaEndsLine says it is the line's last sign.
    bool strayComma = false;
    bool commaEndsLine = false;
};

// The reason for the settings page, in Chinese, saying that a save keeps the
// file aside first.
std::string describeFileProblem(const FileProblem& p);

// The same reason with what it does now, as the settings page's banner,
// /api/health's "configProblem" and the record of AI calls refused because
// of it say it: "配置文件第 10 行末尾多了一个逗号。播放器和 AI 现在用不到
// 这些设置：自动登录和 AI 都已失效。"
std::string configProblemText(const FileProblem& p);

// Where a file that cannot be used is kept before a save replaces it, beside
// itself: "<fileName>.broken-YYYYMMDD-HHMMSS" for attempt 1, then "-2", "-3"
// ... appended for the later attempts when a name is taken.
std::string keptAsideName(std::string_view fileName, const std::tm& when, int attempt);

// Kept copies beside one file are bounded: keeping one more than this many
// removes the oldest (by the time in the name, then the attempt).
inline constexpr std::size_t maxKeptAside = 20;

// Where name stands among the kept-aside names of fileName: the time in it
// and its attempt; nothing for any other name.
std::optional<std::pair<std::string, int>> keptAsideRank(std::string_view fileName, std::string_view name);

// What the settings page is told after a save that kept the file it replaced
// (its problem) at keptAside: "原配置文件无法解析，已另存为 <name>" (or
// 无法读取); empty when nothing was kept.
std::string keptAsideNotice(const std::optional<FileProblem>& replaced, std::string_view keptAside);

}  // namespace melvo
