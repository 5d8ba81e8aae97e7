#pragma once
// The chip's first Wi-Fi MAC address (WIFI_MAC1), read from the eFuse's retention
// words in the boot shell: it names a chip in the production trace and in the
// files of its kept areas.
#include <string>

namespace zn417 {

class UART_IMP;

// Text as the eFuse dialog writes addresses, the byte at the highest offset first
// ("aa:bb:cc:dd:ee:ff"). A lost reply is asked for again; throws FlowError when a
// word cannot be read.
std::string readWifiMac1(UART_IMP& link);

}  // namespace zn417
