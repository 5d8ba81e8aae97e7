/*
 * Keeps one choice, whether the jobs' console lines reach standard error, and writes results and
 * errors as whole, flushed lines. routeConsoleLines must run before a ResultOutput is built,
 * because the constructor reads that choice.
 */
#include "app/cli/cli_output.h"

#include <atomic>
#include <csignal>

#include "app/cli/std_streams.h"
#include "store/console.h"
#include "store/text_util.h"

namespace zn417::cli {

namespace {
std::atomic<bool> chatty{false};
}  // namespace

void keepRunningWhenOutputCloses() {
#ifdef SIGPIPE
    std::signal(SIGPIPE, SIG_IGN);
#endif
}

void routeConsoleLines(bool verbose) {
    const bool show = verbose || ::isatty(STDERR_FILENO) == 0;
    chatty.store(show);
    setConsoleTarget(show ? ConsoleTarget::StandardError : ConsoleTarget::Nowhere);
}

bool chattyLogShown() {
    return chatty.load();
}

void errorLine(std::string_view text) {
    // Results still buffered go out first, so on a shared terminal the error appears after them.
    std::fflush(stdout);
    const std::string line = oneLine(text);
    std::fprintf(stderr, "zn417: %s\n", line.c_str());
    std::fflush(stderr);
}

ResultOutput::ResultOutput() {
    // A chatty log on the same terminal would tear the redrawn lines.
    terminal_ = ::isatty(STDOUT_FILENO) != 0 && !(chattyLogShown() && ::isatty(STDERR_FILENO));
}

void ResultOutput::line(const std::string& text) {
    std::fputs(oneLine(text).c_str(), stdout);
    std::fputc('\n', stdout);
    std::fflush(stdout);
}

}  // namespace zn417::cli
