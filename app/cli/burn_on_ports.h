#pragma once
// A burn that passed its checks, on its opened ports, runs one of two ways:
//   - runBatchBurn (batch_burn.cpp): one chip per port, every port at once. Each
//     port is set up on its own thread and its job posts to one queue, which the
//     run drains; one result per port, also for a port that never got as far as a
//     job.
//   - runContinuousBurn (burn_continuous.cpp): every port on its own, chip after
//     chip as an operator swaps them (device/continuous_port), until Ctrl-C/SIGTERM
//     or `count` chips per port; one result per chip.
// Each result goes to record.txt and the trace once. Both return the exit status:
// 0 every chip burned and recorded (and no port failed), 1 otherwise, the signal's
// status after a stop.
#include <string>
#include <vector>

#include "app/cli/burn_checks.h"
#include "app/cli/cli_output.h"
#include "device/serial_port.h"

namespace zn417 {
class TOOL_RECORD;
}

namespace zn417::cli {

struct PortsBurn {
    std::vector<std::string> names;  // as the operator named the ports
    std::vector<SerialPort*> ports;  // open at the working rate, one per name
    const CheckedBurn* checked = nullptr;
    int count = 0;  // continuous: chips per port; 0: until stopped
    bool json = false;
};

int runBatchBurn(const PortsBurn& burn, TOOL_RECORD& record, ResultOutput& io);
int runContinuousBurn(const PortsBurn& burn, TOOL_RECORD& record, ResultOutput& io);

}  // namespace zn417::cli
