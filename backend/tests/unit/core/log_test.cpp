/*
 * Checks how log messages are formatted and how they reach standard error. formatText is compared
 * directly, while written lines are caught by a fixture that puts a pipe in place of the
 * descriptor. Reading the pipe ends only when its last write end is closed, so restore has to run
 * before drain can finish. fatalf ends the process and is therefore run in a child process.
 */
#include "core/log.hpp"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "core/result.hpp"

namespace melvo {
namespace {

// Only a known verb uses up a value. In "%x %s" the unknown verb is copied and the a goes to %s,
// and %% takes nothing. Inserted text is not scanned again, so a value of %s comes out as it is.
TEST(FormatLog, FillsPlaceholdersInOrder) {
    struct Case {
        const char* name;
        std::string got;
        std::string want;
    };
    // The negative number is one beyond 2 to the 53rd in magnitude, which a double cannot hold, so
    // it shows that integers are not converted on the way.
    const Case cases[] = {
        {"text", formatText("配置文件 %s", {"/a/config.json"}), "配置文件 /a/config.json"},
        {"integer and text", formatText("%d 首 %s", {12, "歌"}), "12 首 歌"},
        {"negative 64-bit", formatText("%d", {std::int64_t{-9007199254740993}}), "-9007199254740993"},
        {"error message", formatText("服务退出: %v", {Error{"端口被占用"}}), "服务退出: 端口被占用"},
        {"error code", formatText("%v", {std::make_error_code(std::errc::permission_denied)}),
         std::make_error_code(std::errc::permission_denied).message()},
        {"percent sign", formatText("100%% %s", {"ok"}), "100% ok"},
        {"missing value keeps the placeholder", formatText("%s and %d", {"a"}), "a and %d"},
        {"unknown verb kept", formatText("%x %s", {"a"}), "%x a"},
        {"trailing percent kept", formatText("50%", {}), "50%"},
        {"values are not formatted again", formatText("%s %s", {"%s", "b"}), "%s b"},
        {"null text", formatText("[%s]", {static_cast<const char*>(nullptr)}), "[]"},
    };
    for (const auto& c : cases) EXPECT_EQ(c.got, c.want) << c.name;
}

// Sends everything written to standard error into a pipe for the life of the
// fixture, and reads it back.
class CapturedStderr : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_EQ(::pipe(fds_), 0);
        saved_ = ::dup(STDERR_FILENO);
        // Replacing the descriptor also catches writes that bypass the C++ streams. The original
        // write end is closed afterwards, which leaves standard error as the pipe's only one.
        ASSERT_GE(::dup2(fds_[1], STDERR_FILENO), 0);
        ::close(fds_[1]);
    }
    void TearDown() override {
        // Needed here as well, because a test that stops at an ASSERT never reaches its own call.
        restore();
        ::close(fds_[0]);
    }
    // Putting the old descriptor back closes the pipe's last write end. The -1 turns a second
    // call, such as the one from TearDown, into a no-op.
    void restore() {
        if (saved_ >= 0) {
            ::dup2(saved_, STDERR_FILENO);
            ::close(saved_);
            saved_ = -1;
        }
    }
    // Reads until every writer is gone; call after restore().
    std::string drain() {
        std::string out;
        char buf[65536];
        // Zero means end of file and -1 an error; both end the loop. While a write end is open,
        // read waits for more.
        ssize_t n;
        while ((n = ::read(fds_[0], buf, sizeof buf)) > 0) out.append(buf, static_cast<std::size_t>(n));
        return out;
    }

    int fds_[2] = {-1, -1};
    int saved_ = -1;
};

TEST_F(CapturedStderr, LineGetsPrefixAndOneNewline) {
    writeLogLine("监听 0.0.0.0:3000");
    writeLogLine("already ended\n");
    logf("配置文件 %s", "/x/config.json");
    writeLogLine("");
    // Nothing has read the pipe up to here, so the lines written before have to fit into its
    // buffer.
    restore();
    EXPECT_EQ(drain(),
              "[melvo] 监听 0.0.0.0:3000\n"
              "[melvo] already ended\n"
              "[melvo] 配置文件 /x/config.json\n"
              "[melvo] \n");
}

TEST_F(CapturedStderr, ConcurrentLinesNeverInterleave) {
    // Lines longer than a pipe's atomic write size, so only the log's own lock
    // keeps them whole; the reader thread keeps the pipe from filling up.
    constexpr int threads = 4, perThread = 50;
    std::string collected;
    std::thread reader([&] { collected = drain(); });
    std::vector<std::thread> writers;
    for (int t = 0; t < threads; ++t) {
        writers.emplace_back([t] {
            const std::string body(8000, static_cast<char>('a' + t));
            for (int i = 0; i < perThread; ++i) logf("%d %s", t, body);
        });
    }
    for (auto& w : writers) w.join();
    // The order matters: the writers must be done so that no line misses the pipe, and the reader
    // thread can end only after the write end is closed. Joining it first would wait forever.
    restore();
    reader.join();

    int lines = 0;
    std::size_t start = 0;
    while (start < collected.size()) {
        std::size_t end = collected.find('\n', start);
        ASSERT_NE(end, std::string::npos);
        std::string line = collected.substr(start, end - start);
        // The prefix has 8 bytes, the thread digit and a space 2, the body 8000.
        ASSERT_EQ(line.size(), 8u + 2u + 8000u) << "line " << lines;
        ASSERT_EQ(line.substr(0, 8), "[melvo] ");
        const char digit = line[8];
        // The digit tells which letter must fill the line, c for thread 2, so a piece from another
        // thread would show.
        EXPECT_EQ(line.substr(10), std::string(8000, static_cast<char>('a' + (digit - '0'))));
        ++lines;
        start = end + 1;
    }
    EXPECT_EQ(lines, threads * perThread);
}

TEST(FatalLine, WritesTheLineAndExitsWithOne) {
    // The pattern is matched against what the child wrote to standard error; the brackets are
    // escaped because they are special in a regular expression.
    EXPECT_EXIT(fatalf("服务退出: %v", Error{"地址已被使用"}), ::testing::ExitedWithCode(1),
                "^\\[melvo\\] 服务退出: 地址已被使用\n$");
}

}  // namespace
}  // namespace melvo
