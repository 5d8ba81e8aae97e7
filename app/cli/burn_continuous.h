#pragma once
// `zn417 burn --continuous`: every port works on its own, chip after chip, as an
// operator swaps them (device/continuous_port), until Ctrl-C/SIGTERM or `--count`
// chips per port. Each chip's result goes to record.txt and the trace once.
#include <string>
#include <vector>

#include "app/cli/cli_output.h"
#include "device/burn_plan.h"
#include "device/burn_result.h"
#include "device/serial_port.h"

namespace zn417 {
class TOOL_RECORD;
}

namespace zn417::cli {

struct ContinuousBurn {
    std::vector<std::string> names;  // as the operator named the ports
    std::vector<SerialPort*> ports;  // open at the working rate, one per name
    BurnPlan plan;
    int count = 0;  // chips per port; 0: until stopped
    bool json = false;
};

// Runs until every port has stopped; the exit status (0 every chip burned and no
// port failed, 1 otherwise, the signal's status after a stop).
int runContinuousBurn(const ContinuousBurn& burn, TOOL_RECORD& record, const BurnTrace* trace,
                      ResultOutput& io);

}  // namespace zn417::cli
