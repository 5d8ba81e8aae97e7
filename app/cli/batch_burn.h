#pragma once
// `zn417 burn`: one chip per port, every port at once. Each port is set up on its
// own thread and its job posts to one queue, which this drains; each result goes
// to record.txt and the trace once, also for a port that never got as far as a job.
#include "app/cli/burn_checks.h"
#include "app/cli/cli_output.h"

namespace zn417 {
class TOOL_RECORD;
}

namespace zn417::cli {

// Runs until every job has ended, then prints one result per port; the exit status
// (0 every port burned and recorded, 1 otherwise, the signal's status after a stop).
int runBatchBurn(const PortsBurn& burn, TOOL_RECORD& record, ResultOutput& io);

}  // namespace zn417::cli
