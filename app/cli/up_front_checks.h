#pragma once
// What every command that works on chips checks before anything is sent: the
// settings it will use, the working rate, and its ports. A command refused here
// exits 2 (usage or input error): no chip was touched and nothing is recorded.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "device/serial_port.h"
#include "store/settings_problem.h"  // the settings check, shared with the window

namespace zn417 {
class DLTCFG;
}

namespace zn417::cli {

// The working rate: --baud when given, else SetBaudrate. A rate no chip runs refuses
// the command (CommandFailure, exit 2), its line naming where the rate came from and
// ending in `after`.
[[nodiscard]] unsigned workingBaudrate(const DLTCFG& cfg, std::optional<unsigned> option,
                                       std::string_view after = "");

// Opens every port at the working rate, sending nothing. A port that does not open
// (mistyped, unplugged, held by another process) never reached a chip: each one is
// named on standard error, every port is closed again and false returned.
bool openEveryPort(const std::vector<SerialPort*>& ports, const std::vector<std::string>& names,
                   unsigned baudrate);

}  // namespace zn417::cli
