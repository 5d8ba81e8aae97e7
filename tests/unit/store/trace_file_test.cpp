/*
 * Checks appendTraceLine through the bytes it leaves in a file in a temporary folder. One test
 * forks writers that share a file, and the parent reads it only after reaping them all. The others
 * start from a torn file or pass input that must be refused.
 */
#include "store/trace_file.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <set>
#include <string>

#include "unit/store/temp_dir.h"

namespace zn417 {
namespace {

using test::readText;
using test::TempDir;
using test::writeText;

// The final line feed adds no empty entry, while an unterminated tail still counts as a line:
// "a\nb" and "a\nb\n" both give two.
std::vector<std::string> linesOf(const std::string& text) {
    std::vector<std::string> lines;
    std::size_t start = 0;
    while (start < text.size()) {
        std::size_t end = text.find('\n', start);
        if (end == std::string::npos) end = text.size();
        lines.push_back(text.substr(start, end - start));
        start = end + 1;
    }
    return lines;
}

// Four processes append at once, each many long lines: every line arrives whole,
// none is lost, none is mixed with another.
TEST(TraceFile, ConcurrentProcessesLoseAndMixNoLine) {
    TempDir dir;
    const auto file = dir / "trace.jsonl";
    constexpr int kProcesses = 4;
    constexpr int kLines = 200;
    const std::string filler(3000, 'x');  // longer than a pipe's atomic write
    std::vector<pid_t> children;
    for (int p = 0; p < kProcesses; ++p) {
        pid_t pid = ::fork();
        ASSERT_GE(pid, 0);
        // The child must end in _exit, which runs no destructors or exit handlers of the test it
        // was forked from. Its exit code is what tells the parent that an append threw.
        if (pid == 0) {
            int code = 0;
            try {
                for (int i = 0; i < kLines; ++i) {
                    appendTraceLine(file, "{\"p\":" + std::to_string(p) + ",\"i\":" +
                                              std::to_string(i) + ",\"f\":\"" + filler + "\"}");
                }
            } catch (...) {
                code = 1;
            }
            ::_exit(code);
        }
        children.push_back(pid);
    }
    for (pid_t pid : children) {
        int status = 0;
        ASSERT_EQ(::waitpid(pid, &status, 0), pid);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    }
    const std::string text = readText(file);
    ASSERT_TRUE(text.ends_with('\n'));
    std::set<std::string> seen;
    for (const auto& line : linesOf(text)) {
        ASSERT_TRUE(line.starts_with("{\"p\":") && line.ends_with(filler + "\"}")) << line.size();
        // The key is the part before the filler, such as {"p":2,"i":17, so 4 x 200 appends must
        // give 800 different keys; a lost line leaves fewer.
        seen.insert(line.substr(0, line.find(",\"f\"")));
    }
    EXPECT_EQ(seen.size(), static_cast<std::size_t>(kProcesses * kLines));
}

TEST(TraceFile, AfterATornLastLineTheNextLineStartsWhole) {
    TempDir dir;
    const auto file = dir / "trace.jsonl";
    writeText(file, "{\"a\":1}\n{\"b\":");  // the power went while a line was written
    appendTraceLine(file, "{\"c\":3}");
    // The torn tail is kept and closed with a line feed of its own, so only that line is
    // unreadable.
    EXPECT_EQ(readText(file), "{\"a\":1}\n{\"b\":\n{\"c\":3}\n");
}

TEST(TraceFile, RefusesALineFeedInALineAndAFolderAsFile) {
    TempDir dir;
    EXPECT_THROW(appendTraceLine(dir / "t", "{}\n{}"), std::invalid_argument);
    EXPECT_THROW(appendTraceLine(dir.path(), "{}"), std::system_error);
}

}  // namespace
}  // namespace zn417
