#include "app/cli/command_failure.h"

namespace zn417::cli {

int reportCommandFailure(const CommandFailure& failure) {
    if (failure.line() == CommandFailure::Line::result) {
        ResultOutput().line(failure.what());
    } else {
        errorLine(failure.what());
    }
    return failure.exitCode();
}

}  // namespace zn417::cli
