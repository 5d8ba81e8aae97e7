#pragma once
// A command that cannot go on ends with one line that says why and its exit code.
// Its body throws CommandFailure where it stops; the dispatch (main) is the one place
// that prints the line and gives the code, for every command. What the layers below
// threw is taken at the crossing (device/failure_reason.h, stepFailureOf) and becomes
// the command's own line there.
#include <stdexcept>
#include <string>

#include "app/cli/cli_output.h"

namespace zn417::cli {

class CommandFailure : public std::runtime_error {
  public:
    // Where the line goes: "zn417: TEXT" on standard error, or a result line.
    enum class Line { error, result };
    CommandFailure(int exitCode, const std::string& text, Line line = Line::error)
        : std::runtime_error(text), exitCode_(exitCode), line_(line) {}
    [[nodiscard]] int exitCode() const { return exitCode_; }
    [[nodiscard]] Line line() const { return line_; }

  private:
    int exitCode_;
    Line line_;
};

// A usage or input error: nothing was sent to any chip (exit 2).
[[noreturn]] inline void refuse(const std::string& text) {
    throw CommandFailure(kExitUsage, text);
}

// Prints the failure's line where it goes; its exit code.
[[nodiscard]] int reportCommandFailure(const CommandFailure& failure);

}  // namespace zn417::cli
