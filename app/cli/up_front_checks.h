#pragma once
// What every command that works on chips checks before anything is sent: the
// settings it will use, the working rate, and its ports. A command refused here
// exits 2 (usage or input error): no chip was touched and nothing is recorded.
#include <optional>
#include <string>
#include <vector>

#include "device/serial_port.h"
#include "store/settings_problem.h"  // the settings check, shared with the window

namespace zn417 {
class DLTCFG;
}

namespace zn417::cli {

// The working rate: --baud when given, else SetBaudrate. Throws std::invalid_argument
// naming where the rate came from when no chip runs it.
unsigned workingBaudrate(const DLTCFG& cfg, std::optional<unsigned> option);

// Opens every port at the working rate, sending nothing. A port that does not open
// (mistyped, unplugged, held by another process) never reached a chip: each one is
// named on standard error, every port is closed again and false returned.
bool openEveryPort(const std::vector<SerialPort*>& ports, const std::vector<std::string>& names,
                   unsigned baudrate);

}  // namespace zn417::cli
