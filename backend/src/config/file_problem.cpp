#include "config/file_problem.hpp"

#include <cerrno>
#include <cstring>
#include <optional>
#include <utility>

#include "core/file_io.hpp"
#include "core/format.hpp"
#include "core/path.hpp"

namespace melvo {

namespace {

constexpr std::string_view problemUnparsable = "配置文件不是合法的 JSON（%s）";
constexpr std::string_view problemUnparsableAt = "配置文件不是合法的 JSON（第 %d 行第 %d 列）";
constexpr std::string_view problemUnreadable = "配置文件无法读取：%s";
constexpr std::string_view problemStrayComma = "配置文件第 %d 行末尾多了一个逗号";
constexpr std::string_view problemStrayCommaAt = "配置文件第 %d 行第 %d 列多了一个逗号";
constexpr std::string_view problemSaveTail = "，保存时会先把原文件另存一份。";
constexpr std::string_view problemEffect = "。播放器和 AI 现在用不到这些设置：自动登录和 AI 都已失效。";
constexpr std::string_view reasonNoPermission = "权限不足";
constexpr std::string_view reasonTooLarge = "文件太大";
constexpr std::string_view reasonIO = "读写出错";
constexpr std::string_view reasonNotRegular = "不是普通文件";
constexpr std::string_view reasonDanglingLink = "它是一个链接，指向的位置不存在";
constexpr std::string_view reasonOther = "读取出错（%s）";
constexpr std::string_view noticeUnparsable = "原配置文件无法解析，已另存为 %s。";
constexpr std::string_view noticeUnreadable = "原配置文件无法读取，已另存为 %s。";
constexpr std::string_view keptAsideMarker = ".broken-";

}  // namespace

namespace {

// What is wrong with the file, as one clause.
std::string whatIsWrong(const FileProblem& p) {
    std::string text;
    if (p.kind == FileProblem::Kind::unparsable && p.strayComma) {
        text = p.commaEndsLine ? formatText(problemStrayComma, {p.line})
                               : formatText(problemStrayCommaAt, {p.line, p.column});
    } else if (p.kind == FileProblem::Kind::unparsable && p.line > 0) {
        // The reader's own text counts bytes of the trimmed document; the
        // owner looks for a line and column in an editor.
        text = formatText(problemUnparsableAt, {p.line, p.column});
    } else if (p.kind == FileProblem::Kind::unparsable) {
        text = formatText(problemUnparsable, {p.detail});
    } else {
        std::string reason;
        switch (p.osCode) {
            case EACCES:
            case EPERM: reason = reasonNoPermission; break;
            case EFBIG: reason = reasonTooLarge; break;
            case EIO: reason = reasonIO; break;
            case notRegularFile: reason = reasonNotRegular; break;
            // The name was there to be found: only a link can lead nowhere.
            case ENOENT: reason = reasonDanglingLink; break;
            default: reason = formatText(reasonOther, {std::strerror(p.osCode)}); break;
        }
        text = formatText(problemUnreadable, {reason});
    }
    return text;
}

}  // namespace

std::string describeFileProblem(const FileProblem& p) { return whatIsWrong(p) + std::string(problemSaveTail); }

std::string configProblemText(const FileProblem& p) { return whatIsWrong(p) + std::string(problemEffect); }

std::string keptAsideName(std::string_view fileName, const std::tm& when, int attempt) {
    char stamp[32];
    std::strftime(stamp, sizeof stamp, "%Y%m%d-%H%M%S", &when);
    std::string name = std::string(fileName) + std::string(keptAsideMarker) + stamp;
    if (attempt > 1) name += "-" + std::to_string(attempt);
    return name;
}

std::optional<std::pair<std::string, int>> keptAsideRank(std::string_view fileName, std::string_view name) {
    constexpr std::size_t stampLength = 15;  // YYYYMMDD-HHMMSS
    const std::string prefix = std::string(fileName) + std::string(keptAsideMarker);
    if (!name.starts_with(prefix) || name.size() < prefix.size() + stampLength) return std::nullopt;
    const std::string_view stamp = name.substr(prefix.size(), stampLength);
    for (std::size_t i = 0; i < stampLength; ++i) {
        if (i == 8 ? stamp[i] != '-' : (stamp[i] < '0' || stamp[i] > '9')) return std::nullopt;
    }
    std::string_view rest = name.substr(prefix.size() + stampLength);
    if (rest.empty()) return std::pair{std::string(stamp), 1};
    if (rest.size() < 2 || rest.size() > 7 || rest.front() != '-') return std::nullopt;
    int attempt = 0;
    for (char c : rest.substr(1)) {
        if (c < '0' || c > '9') return std::nullopt;
        attempt = attempt * 10 + (c - '0');
    }
    return std::pair{std::string(stamp), attempt};
}

std::string keptAsideNotice(const std::optional<FileProblem>& replaced, std::string_view keptAside) {
    if (!replaced || keptAside.empty()) return {};
    const bool unparsable = replaced->kind == FileProblem::Kind::unparsable;
    return formatText(unparsable ? noticeUnparsable : noticeUnreadable, {basePath(keptAside)});
}

}  // namespace melvo
