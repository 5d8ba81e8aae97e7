#pragma once
// A step on a chip before its image goes in, in the chip's boot shell right after
// its WIFI_MAC1 is read (the second MAC from the pool, efuse/mac2_assignment). The
// port job runs it on the thread that starts the chip's burn.
#include <string>

#include "store/failure.h"

namespace zn417 {

class UART_IMP;

struct ChipStepOutcome {
    Failure failure;       // why the chip fails before its image; none to burn it
    std::string wifiMac2;  // the chip's WIFI_MAC2 after the step, "" when it has none
    std::string note;      // what the step did besides, "" when nothing
};

class ChipStep {
  public:
    virtual ~ChipStep() = default;
    // wifiMac1: as read just before, "" when it could not be read.
    [[nodiscard]] virtual ChipStepOutcome run(UART_IMP& link, const std::string& wifiMac1) = 0;
};

}  // namespace zn417
