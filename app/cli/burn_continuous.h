#pragma once
// `zn417 burn --continuous`: every port works on its own, chip after chip, as an
// operator swaps them (device/continuous_port), until Ctrl-C/SIGTERM or `--count`
// chips per port. Each chip's result goes to record.txt and the trace once.
#include "app/cli/burn_checks.h"
#include "app/cli/cli_output.h"

namespace zn417 {
class TOOL_RECORD;
}

namespace zn417::cli {

// Runs until every port has stopped; the exit status (0 every chip burned and no
// port failed, 1 otherwise, the signal's status after a stop).
int runContinuousBurn(const PortsBurn& burn, TOOL_RECORD& record, ResultOutput& io);

}  // namespace zn417::cli
