#pragma once
// What SetupAPI and the registry say of one COM port, as text, and what the port
// list makes of it. port_list_win32.cpp reads the properties; turning them into a
// PortInfo is plain text work, fed recorded values in the tests.
#include <optional>
#include <string>
#include <vector>

#include "device/port_list.h"

namespace zn417 {

struct WindowsPortProperties {
    std::string portName;                  // "COM7", the device key's PortName
    std::string instanceId;                // "USB\VID_1A86&PID_7523\5&2A3B4C&0&4"
    std::vector<std::string> hardwareIds;  // SPDRP_HARDWAREID, "USB\VID_1A86&PID_7523&REV_0254"
    std::string friendlyName;              // SPDRP_FRIENDLYNAME, "USB-SERIAL CH340 (COM7)"
    std::string manufacturer;              // SPDRP_MFG
    std::string description;               // SPDRP_DEVICEDESC
    // The port's node's, or its USB device's where the node has none (an FTDIBUS port
    // is a child of the USB device).
    std::string locationInformation;         // SPDRP_LOCATION_INFORMATION, "Port_#0004.Hub_#0006"
    std::vector<std::string> locationPaths;  // SPDRP_LOCATION_PATHS
    // The FTDI driver's LatencyTimer under the port's Device Parameters.
    std::optional<unsigned> latencyTimer;
};

[[nodiscard]] PortInfo portInfoOf(const WindowsPortProperties& properties);

// The registry key an administrator edits to change an FTDI port's latency timer.
[[nodiscard]] std::string latencyTimerKey(const std::string& instanceId);

}  // namespace zn417
