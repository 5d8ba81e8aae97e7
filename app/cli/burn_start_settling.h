#pragma once
// `zn417 burn --assign-mac2` starts by settling the reservations this station's
// processes left when they died (efuse/mac2_recovery): read from the chips in the
// sockets this burn opened, before any chip is burned.
#include <string>
#include <vector>

#include "app/cli/burn_checks.h"
#include "device/serial_port.h"

namespace zn417::cli {

// Each settled address is said on standard error; a database or chip that fails
// here is said too and leaves the burn to go on (its chips' own steps settle them).
void settleLeftoverReservationsAtStart(const CheckedBurn& burn,
                                       const std::vector<std::string>& names,
                                       const std::vector<SerialPort*>& ports);

}  // namespace zn417::cli
