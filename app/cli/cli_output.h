#pragma once
// How the command line speaks to the operator:
//   - results (one line per port, or JSON Lines) on standard output;
//   - warnings and errors on standard error, one clear line each, always;
//   - the console lines of the jobs as a chatty log on standard error, shown with
//     -v, or when standard error is not a terminal (a log file, a pipe).
#include <cstdio>
#include <string>
#include <string_view>

namespace zn417::cli {

inline constexpr int kExitOk = 0;
inline constexpr int kExitDeviceFailure = 1;  // also refusals after a chip was read
inline constexpr int kExitUsage = 2;          // usage and input errors: nothing was sent

// A standard output or error that closes under a run (a pipe whose reader left,
// `zn417 burn ... | head`) must not end it: writes to it fail, are dropped, and the
// run goes on to record every result. On POSIX this ignores SIGPIPE.
void keepRunningWhenOutputCloses();

// Sends console lines to standard error or drops them, as described above.
void routeConsoleLines(bool verbose);
// True when console lines reach standard error.
bool chattyLogShown();

// "zn417: TEXT" on standard error.
void errorLine(std::string_view text);

// Where results go: standard output, whole lines, flushed at once.
class ResultOutput {
  public:
    ResultOutput();
    FILE* out() const { return stdout; }
    // Standard output is a terminal that nothing else writes to, so progress may
    // be drawn in place.
    bool terminal() const { return terminal_; }
    void line(const std::string& text);
    // True once a write to standard output failed: the results are in record.txt
    // (and the trace) only.
    bool lost() const { return std::ferror(stdout) != 0; }

  private:
    bool terminal_ = false;
};

}  // namespace zn417::cli
