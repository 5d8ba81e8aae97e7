/*
 * Prints whole lines for the tool's jobs and warnings, one at a time across threads. Both public
 * writers meet in writeLine under one mutex; they differ only in the stream, which consoleLine
 * takes from the shared target and consoleWarning fixes to standard error.
 */
#include "store/console.h"

#include <atomic>
#include <cstdio>
#include <mutex>
#include <string>

#include "store/text_util.h"

namespace zn417 {

namespace {

// A function-local static is built on first use, so a line printed while other globals are still
// being initialised finds a working lock. One lock covers both streams, which often end in the
// same terminal.
std::mutex& consoleLock() {
    static std::mutex lock;
    return lock;
}

// Atomic because consoleLine reads it before taking the lock. A change counts from the next load:
// a line that has already read the old target still goes there.
std::atomic<ConsoleTarget> target{ConsoleTarget::StandardOutput};

void writeLine(std::FILE* stream, std::string_view text) {
    const std::string line = oneLine(text);
    std::fwrite(line.data(), 1, line.size(), stream);
    std::fputc('\n', stream);
    // Flushed per line, since standard output into a pipe or file is usually block-buffered and
    // would otherwise show the line much later.
    std::fflush(stream);
}

}  // namespace

void setConsoleTarget(ConsoleTarget where) {
    target.store(where);
}

void consoleLine(std::string_view line) {
    const ConsoleTarget where = target.load();
    // Returns before the lock, so dropped lines never make jobs wait for one another.
    if (where == ConsoleTarget::Nowhere) return;
    std::lock_guard guard(consoleLock());
    writeLine(where == ConsoleTarget::StandardError ? stderr : stdout, line);
}

void consoleWarning(std::string_view text) {
    std::lock_guard guard(consoleLock());
    writeLine(stderr, "warning: " + std::string(text));
}

}  // namespace zn417
