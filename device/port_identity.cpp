#include "device/port_identity.h"

#include <filesystem>
#include <system_error>

#include "device/port_error.h"
#include "device/port_list.h"

namespace zn417 {

namespace {

// The listed port `deviceName` opens: by its name, or a link to it
// (/dev/serial/by-id/...).
const PortInfo* listedPort(const std::string& deviceName, const std::vector<PortInfo>& ports) {
    if (const PortInfo* port = findPort(ports, deviceName)) return port;
    std::error_code ec;
    const auto target = std::filesystem::canonical(deviceName, ec);
    if (ec || target.string() == deviceName) return nullptr;
    return findPort(ports, target.string());
}

}  // namespace

PortIdentity portIdentityOf(const std::string& deviceName, const std::vector<PortInfo>& ports) {
    const PortInfo* port = listedPort(deviceName, ports);
    if (port == nullptr) return {deviceName, ""};
    PortIdentity identity{port->location.empty() ? deviceName : port->location, ""};
    if (!port->vid.empty()) {
        identity.adapter = port->vid + ":" + port->pid;
        if (!port->serial.empty()) identity.adapter += " " + port->serial;
    }
    return identity;
}

PortIdentity portIdentityOf(const std::string& deviceName) {
    try {
        return portIdentityOf(deviceName, listPortInfos());
    } catch (const PortError&) {
        // a system that cannot list its ports: the name is all we know
        return {deviceName, ""};
    }
}

}  // namespace zn417
