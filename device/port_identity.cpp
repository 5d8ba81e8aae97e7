#include "device/port_identity.h"

namespace zn417 {

PortIdentity portIdentityOf(const std::string& deviceName) {
    // No location is known yet: the name is the socket.
    return {deviceName, ""};
}

}  // namespace zn417
