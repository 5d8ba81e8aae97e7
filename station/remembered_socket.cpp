#include "station/remembered_socket.h"

namespace zn417 {

SocketFollow followSocket(const std::string& name, const std::string& location,
                          const std::vector<PortInfo>& ports) {
    if (location.empty() || namesSocket(name)) return {SocketFollow::Kind::Same, name, {}};
    const PortInfo* there = nullptr;
    int count = 0;
    for (const auto& port : ports) {
        if (port.location != location) continue;
        there = &port;
        ++count;
    }
    // One device at the socket: the row's chip is behind it, whatever it is called now.
    // (Two, a dual-channel adapter: the name tells which.)
    if (count == 1) {
        if (there->name == name) return {SocketFollow::Kind::Same, name, {}};
        return {SocketFollow::Kind::Moved, there->name, {}};
    }
    const PortInfo* named = findPort(ports, name);
    // The name now serves another socket: taking it would reach another row's chip.
    if (count == 0 && named != nullptr && !named->location.empty() && named->location != location)
        return {SocketFollow::Kind::Empty, {}, named->location};
    return {SocketFollow::Kind::Same, name, {}};
}

std::string openedLocation(const std::string& name, const std::string& socket) {
    return socket == name ? std::string() : socket;
}

std::string movedLine(const std::string& row, const std::string& location, const std::string& was,
                      const std::string& now) {
    return row + ": the adapter at USB " + location + " is " + now + " now (was " + was +
           "); the row follows its socket";
}

std::string movedNote(const std::string& location, const std::string& now) {
    return "USB 位置 " + location + " 的端口现为 " + now;
}

std::string emptySocketLine(const std::string& row, const std::string& location,
                            const std::string& name, const std::string& where) {
    return row + ": no adapter at its socket USB " + location + "; " + name + " sits at USB " +
           where + " now, another socket: not taken";
}

}  // namespace zn417
