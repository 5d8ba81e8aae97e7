#pragma once
// What a serial port is, beyond its name: the socket it sits in and the adapter
// that serves it. Device names move between boots (the order of /dev/ttyUSB*, a
// COM number that follows the hub port), so results are grouped by socket.
#include <string>
#include <vector>

#include "device/port_list.h"

namespace zn417 {

struct PortIdentity {
    // The adapter's physical location (the USB port chain "1-2.3" on Linux, a
    // location path on Windows), or the device name where the system knows none.
    std::string socket;
    // "vid:pid" in lower-case hex, then " " and the serial number where there is one
    // ("0403:6001 A50285BI", "1a86:7523"); "" where no USB adapter serves the port.
    std::string adapter;
};

// Looked up once, when the port opens (SerialPort::open), from the system's port list:
// the socket is the port's USB location where the system knows one; an adapter put
// into the same socket in place of another is another adapter.
[[nodiscard]] PortIdentity portIdentityOf(const std::string& deviceName);
[[nodiscard]] PortIdentity portIdentityOf(const std::string& deviceName,
                                          const std::vector<PortInfo>& ports);

}  // namespace zn417
